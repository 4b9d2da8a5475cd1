// Lower-case hexadecimal text of bytes, and its decoding with the system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::documents {

std::string hex_encode(std::string_view bytes);
// Appends the hex of bytes to out (no intermediate copy of large buffers).
void hex_append(std::string& out, std::string_view bytes);

// Both cases accepted. Errors: "Odd number of digits" (counted in bytes, checked first), or
// "Invalid character 'g' at position 5" (the byte's zero-based offset, the byte shown as a
// quoted character literal).
Result<std::string> hex_decode(std::string_view text);

}  // namespace pw::documents
