// Percent-encoding of URL parts: which bytes each part escapes.
#pragma once

#include <string>
#include <string_view>

namespace pw::url {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` (UTF-8) to `out`, every byte of `set` written as "%XX".
void percent_encode_into(std::string& out, std::string_view text, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// "%XX" with two hex digits becomes that byte; every other byte stays.
std::string percent_decode(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD, as a browser decodes bytes into text.
std::string to_valid_utf8(std::string_view text);

}  // namespace pw::url
