// Generic values: reader, writer, reader again gives the same value, and the writer's output
// written again is byte-identical, in both layouts. The values read (held in their compact written
// form, in the read's own text or holding the input) give the same outcome and the same written
// forms as the tree reader.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"

using namespace pw;

namespace {

std::string write(const json::Value& v, json::Layout layout) {
  json::Writer w(layout);
  w.value(v);
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto bytes = json::parse(input, json::Input::Bytes);
  auto tree = json::parse_as_tree(input, json::Input::Bytes);
  fuzz::check(bool(bytes) == bool(tree), "held and tree readers disagree on success", bytes ? "" : bytes.error(),
              tree ? "" : tree.error());
  if (!bytes) {
    fuzz::check(bytes.error() == tree.error(), "held and tree readers give other errors", bytes.error(), tree.error());
  } else {
    fuzz::check(*bytes == *tree, "held and tree readers read other values", input);
    for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented})
      fuzz::check(write(*bytes, layout) == write(*tree, layout), "held value written other than the tree", input);
  }
  if (is_valid_utf8(input)) {
    auto text = json::parse(input, json::Input::Text);
    fuzz::check(bool(bytes) == bool(text), "bytes and text readers disagree on success", bytes ? "" : bytes.error(),
                text ? "" : text.error());
    if (!bytes) fuzz::check(bytes.error() == text.error(), "bytes and text readers give other errors", bytes.error(), text.error());
    else fuzz::check(*bytes == *text, "bytes and text readers read other values");
  }
  auto held = json::parse_holding(json::share_text(std::string(input)), json::Input::Bytes);
  fuzz::check(bool(held) == bool(bytes), "holding and own-text readers disagree on success");
  if (!bytes) {
    fuzz::check(held.error() == bytes.error(), "holding and own-text readers give other errors", bytes.error(), held.error());
    return 0;
  }
  fuzz::check(*held == *bytes, "holding and own-text readers read other values");
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented})
    fuzz::check(write(*held, layout) == write(*bytes, layout), "held value written differently", input);
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    const std::string written = write(*tree, layout);
    auto again = json::parse(written, json::Input::Bytes);
    fuzz::check(bool(again), "written value does not read back", written, again ? "" : again.error());
    fuzz::check(*again == *bytes, "value read back differs", input, written);
    fuzz::check(write(*again, layout) == written, "value re-written differs", written);
  }
  return 0;
}
