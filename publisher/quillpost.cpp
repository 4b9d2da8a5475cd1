#include "publisher/quillpost.h"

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

}  // namespace

Result<std::string> read_request_input(int fd) {
  std::string data;
  // A file on standard input tells its size: read it straight into place, with no growing copies.
  struct stat st {};
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
  data.resize(std::max<size_t>(expected + 1, 65536));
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
  if (!is_valid_utf8(data)) return error("failed to read IPC request from stdin: stream did not contain valid UTF-8");
  return data;
}

ProgramOutput publish_helper(Result<std::string> input, shell::CommandHandler handler) {
  if (!input) return failure(input.error());
  json::Object args;
  {
    // The history entries stay spans of the input text, which they keep alive: they are only
    // written again into the published body.
    auto request = read_ipc_request_holding(std::make_shared<const std::string>(std::move(*input)));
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
