// Punycode (RFC 3492), the encoding of international domain labels behind their "xn--" prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pw::url {

// Counters stop at 2^31 - 1, as in browsers: a label that needs more has no encoding (none).
std::optional<std::string> punycode_encode(std::u32string_view label);

// The code points of an encoded label (without its "xn--"), or none when it is no valid encoding.
// Letters may be of either case; every character must be ASCII.
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace pw::url
