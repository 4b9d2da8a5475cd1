// quillpost's request: from standard input's text and from a command argument's generic value.
#include <cstddef>
#include <cstdint>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "publisher/ipc_request.h"

using namespace pw;

namespace {

std::string written(const publisher::PublishLiveSessionIpcRequest& request) {
  return json::to_compact(publisher::ipc_request_to_value(request));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text)) return 0;  // standard input is read as UTF-8 text first

  auto from_text = publisher::read_ipc_request_text(text);
  auto value = json::parse(text, json::Input::Text);
  if (value) {
    auto from_value = publisher::read_ipc_request_value(*value);
    json::Value given = *value;
    auto taken = publisher::take_ipc_request_value(std::move(given));
    fuzz::check(bool(from_value) == bool(taken), "copying and moving value readers disagree",
                from_value ? "" : from_value.error(), taken ? "" : taken.error());
    if (from_value) {
      fuzz::check(written(*from_value) == written(*taken), "copying and moving value readers read other requests");
    } else {
      fuzz::check(from_value.error() == taken.error(), "copying and moving value readers give other errors",
                  from_value.error(), taken.error());
    }
    // What the text reader accepts, the value reader accepts as the same request.
    if (from_text) {
      fuzz::check(bool(from_value), "text reader accepts what the value reader refuses", text,
                  from_value ? "" : from_value.error());
      fuzz::check(written(*from_text) == written(*from_value), "text and value readers read other requests",
                  written(*from_text), written(*from_value));
    }
  }
  if (!from_text) return 0;
  // The request's value form and its written text read back as the same request.
  const std::string first = written(*from_text);
  auto back = publisher::read_ipc_request_value(publisher::ipc_request_to_value(*from_text));
  fuzz::check(bool(back), "value form does not read back", first, back ? "" : back.error());
  fuzz::check(written(*back) == first, "value form reads back as another request", first, written(*back));
  auto reread = publisher::read_ipc_request_text(first);
  fuzz::check(bool(reread), "written request does not read back", first, reread ? "" : reread.error());
  fuzz::check(written(*reread) == first, "written request reads back as another", first, written(*reread));
  return 0;
}
