// Shared checks of the fuzz targets: a violated property aborts, so libFuzzer keeps the input.
#pragma once

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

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

inline bool is_uuid_v4_shape(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Some defaults are drawn at random (a criterion's absent id gets a fresh UUID), so two reads of one
// input differ there. Texts of that shape that the input does not hold are blanked before reads
// are compared.
inline void blank_drawn_ids(json::Value& v, std::string_view input) {
  if (v.is_string()) {
    if (is_uuid_v4_shape(v.as_string()) && input.find(v.as_string()) == std::string_view::npos) v = json::Value("");
  } else if (v.is_array()) {
    for (json::Value& e : v.as_array()) blank_drawn_ids(e, input);
  } else if (v.is_object()) {
    for (auto& [key, e] : v.as_object()) blank_drawn_ids(e, input);
  }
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
    if (!bytes)
      check(bytes.error() == text.error(), "bytes and text readers give other errors", bytes.error(), text.error());
    if (bytes) {
      json::Value from_bytes = as_value(json::to_compact(*bytes));
      json::Value from_text = as_value(json::to_compact(*text));
      blank_drawn_ids(from_bytes, input);
      blank_drawn_ids(from_text, input);
      check(from_bytes == from_text, "bytes and text readers read other records", json::to_compact(*bytes),
            json::to_compact(*text));
    }
  }
  if (bytes) check_rewrites(*bytes);
}

// The quoted text literal written a second way, to hold the program's one writer to its rule: the
// non-printable characters are ICU's set of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs less
// the ASCII space; bytes that are no UTF-8 are copied.
inline std::string independent_quoted_literal(std::string_view text) {
  static const icu::UnicodeSet unprintable = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8("[[:Cc:][:Cf:][:Cs:][:Co:][:Cn:][:Zl:][:Zp:][:Zs:]-[\\u0020]]"),
                        status);
    check(U_SUCCESS(status), "the category set does not build", u_errorName(status));
    set.freeze();
    return set;
  }();
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += text[start];
      i = start + 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t' || c == 0) {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "\\0";
    } else if (unprintable.contains(c)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out + "\"";
}

}  // namespace pw::fuzz
