// Unicode white space (the White_Space property) for trimming texts users wrote.
#pragma once

#include <string_view>

namespace pw {

bool is_unicode_white_space(char32_t c);

// The text without White_Space characters at either end. Invalid UTF-8 is never trimmed.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace pw
