#pragma once

#include <cstddef>
#include <string_view>

namespace pw {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The longest start of s of at most max_bytes bytes that does not end inside a UTF-8 character
// (a cut never falls before a continuation byte).
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

}  // namespace pw
