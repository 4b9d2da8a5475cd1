// Standard Base64: the RFC 4648 alphabet, "=" padding required, a length that is a multiple of 4.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pw {

// What decoding makes of the bits the last symbol carries beyond the last byte ("Zh==" has some,
// "Zg==" has none). The page's IPC bytes ignore them, as the browser's atob() does; the files the
// page hands over for export must be in the canonical form, with those bits zero.
enum class Base64TrailingBits { Ignored, MustBeZero };

// The bytes, or the first fault met: "Invalid input length." (checked first), "Invalid padding",
// "Invalid symbol <byte>, offset <i>." or, with MustBeZero, "Invalid last symbol <byte>, offset
// <i>." (the byte as its decimal value, the offset zero-based).
Result<std::string> decode_base64(std::string_view in, Base64TrailingBits trailing);

}  // namespace pw
