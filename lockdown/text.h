// Reading the text Windows tools print: lossy UTF-8 decoding, lines and Unicode white-space tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw::lockdown {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// Lines split at "\n", each without one trailing "\r".
std::vector<std::string> output_lines(std::string_view text);
// Tokens between runs of Unicode white space.
std::vector<std::string> white_space_tokens(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// Unicode lower-casing.
std::string unicode_lower(std::string_view text);

}  // namespace pw::lockdown
