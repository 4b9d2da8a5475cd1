// Generic values: reader, writer, reader again gives the same value, and the writer's output
// written again is byte-identical, in both layouts. The values read (held in their compact written
// form, in the read's own text or holding the input) give the same outcome and the same written
// forms as the tree reader. A text read where a boolean must stand is named in the invalid-type
// message as the quoted literal that an independent writer of the rule gives.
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

void check_invalid_type_names(std::string_view text) {
  json::Writer w(json::Layout::Compact);
  w.string(text);
  const std::string input = w.take();
  auto read = json::read_bytes<bool>(input);
  fuzz::check(!read, "a text read as a boolean", input);
  const std::string want = "invalid type: string " + fuzz::independent_quoted_literal(text) + ", expected a boolean at ";
  fuzz::check(read.error().starts_with(want), "the invalid-type message quotes the text otherwise", read.error(), want);
}

// The texts of a value, keys too, the first few of them.
void check_texts(const json::Value& v, int& budget) {
  if (budget <= 0) return;
  if (v.is_string()) {
    --budget;
    check_invalid_type_names(v.as_string());
  } else if (v.is_array()) {
    for (const json::Value& e : v.as_array()) check_texts(e, budget);
  } else if (v.is_object()) {
    for (const auto& [key, e] : v.as_object()) {
      if (budget-- <= 0) return;
      check_invalid_type_names(key);
      check_texts(e, budget);
    }
  }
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
    check_invalid_type_names(input);  // the whole input as one text, whatever it holds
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
  int budget = 16;
  check_texts(*tree, budget);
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
