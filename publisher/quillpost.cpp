#include "publisher/quillpost.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/app_dirs.h"
#include "base/utf8.h"
#include "documents/live_session.h"
#include "json/record.h"
#include "platform/shell/command_host.h"
#include "publisher/ipc_request.h"
#include "publisher/publish_command.h"

namespace pw::publisher {

namespace {

ProgramOutput failure(std::string text) { return ProgramOutput{1, "", std::move(text) + "\n"}; }

// An error value's text: a JSON string as its own text, anything else as compact JSON.
std::string error_value_text(const std::string& json_text) {
  auto value = json::parse(json_text, json::Input::Text);
  if (value && value->is_string()) return value->as_string();
  if (value) return json::to_compact(*value);
  return json_text;
}

// The rest of a regular file from the descriptor's offset, mapped read-only: its pages are the
// page cache's, so a large snapshot is neither copied nor backed by fresh memory. The descriptor
// is left at the end, as reading would leave it. Null when there is nothing to map or mapping
// fails (the caller reads instead). A file cut short by someone else during the run ends it with
// SIGBUS, as for any reader of a mapped file: a failed run, nothing published.
json::SharedText map_rest_of_file(int fd, off_t file_size) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at >= file_size) return nullptr;
  const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
  const off_t start = at - at % page;  // mappings begin on a page boundary
  const auto length = static_cast<size_t>(file_size - start);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, start);
  if (base == MAP_FAILED) return nullptr;
  struct Mapping {
    Mapping(void* b, size_t l, size_t skip) : base(b), length(l), view(static_cast<const char*>(b) + skip, l - skip) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(base, length); }
    void* base;
    size_t length;
    std::string_view view;
  };
  auto mapping = std::make_shared<Mapping>(base, length, static_cast<size_t>(at - start));
  ::lseek(fd, file_size, SEEK_SET);
  return json::SharedText(mapping, &mapping->view);
}

Result<json::SharedText> checked_input(json::SharedText text) {
  if (!is_valid_utf8(*text)) return error("failed to read IPC request from stdin: stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<json::SharedText> read_request_input(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (json::SharedText mapped = map_rest_of_file(fd, st.st_size)) return checked_input(std::move(mapped));
  }
  std::string data;
  data.resize(65536);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("failed to read IPC request from stdin: " + os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return checked_input(json::share_text(std::move(data)));
}

ProgramOutput publish_helper(Result<json::SharedText> input, shell::CommandHandler handler) {
  if (!input) return failure(input.error());
  json::Object args;
  {
    // The history entries stay spans of the input text, which they keep alive: they are only
    // written again into the published body.
    auto request = read_ipc_request_holding(std::move(*input));
    if (!request) return failure("failed to parse IPC request JSON: " + request.error());
    args.emplace("request", ipc_request_to_value(std::move(*request)));
  }

  shell::CommandHost host;
  host.set_handler(std::move(handler));
  shell::Answer answer = host.call(std::string(kPublishCommand), shell::Payload::from_json(json::Value(std::move(args))));

  if (!answer.ok) return failure(error_value_text(answer.json));
  auto ack = json::read_text<documents::LiveSessionPublishAck>(answer.json);
  if (!ack) {
    json::Object err;
    err.emplace("error", json::Value(ack.error()));
    return failure(json::to_compact(json::Value(std::move(err))));
  }
  return ProgramOutput{0, json::to_compact(*ack) + "\n", ""};
}

}  // namespace pw::publisher
