#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

struct Utf8Char {
  char32_t code_point;
  size_t length;  // in bytes
};

// The character whose encoding starts at byte `at`, or none when no strict UTF-8 character does.
std::optional<Utf8Char> decode_utf8_at(std::string_view s, size_t at);

// Appends the UTF-8 encoding of a code point (up to U+10FFFF; a surrogate is encoded as it is).
void append_utf8(std::string& out, char32_t c);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The longest start of s of at most max_bytes bytes that does not end inside a UTF-8 character
// (a cut never falls before a continuation byte).
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

}  // namespace pw
