// Shared checks of the fuzz targets: a violated property aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/record.h"

namespace pw::fuzz {

[[noreturn]] inline void violated(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "property violated: %s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view a = {}, std::string_view b = {}) {
  if (!ok) violated(what, a, b);
}

// The generic value of a written form. Hashed maps write their entries in no fixed order, so two
// writings of one record are compared as values (objects ordered by key), not as bytes.
inline json::Value as_value(std::string_view written) {
  auto v = json::parse(written, json::Input::Text);
  check(bool(v), "written form does not read as a generic value", written, v ? "" : v.error());
  return std::move(*v);
}

// A record that was read: both written forms read back, to the same value as the record's.
template <class T>
void check_rewrites(const T& record) {
  const std::string compact = json::to_compact(record);
  const std::string indented = json::to_indented(record);
  const json::Value value = as_value(compact);
  check(as_value(indented) == value, "indented and compact forms differ", compact, indented);
  for (const std::string* form : {&compact, &indented}) {
    for (json::Input kind : {json::Input::Bytes, json::Input::Text}) {
      auto again = json::read_json<T>(*form, kind);
      check(bool(again), "written form does not read back", *form, again ? "" : again.error());
      const std::string rewritten = json::to_compact(*again);
      check(as_value(rewritten) == value, "read-back record writes another value", compact, rewritten);
    }
  }
}

// Bytes and text input agree on valid UTF-8; a record read is checked for its rewrites.
template <class T>
void check_record(std::string_view input, bool valid_utf8) {
  auto bytes = json::read_bytes<T>(input);
  if (valid_utf8) {
    auto text = json::read_text<T>(input);
    check(bool(bytes) == bool(text), "bytes and text readers disagree on success", bytes ? "" : bytes.error(),
          text ? "" : text.error());
    if (!bytes) check(bytes.error() == text.error(), "bytes and text readers give other errors", bytes.error(), text.error());
    else check(as_value(json::to_compact(*bytes)) == as_value(json::to_compact(*text)), "bytes and text readers read other records");
  }
  if (bytes) check_rewrites(*bytes);
}

}  // namespace pw::fuzz
