// Lower-case hexadecimal text of bytes, and its decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/hex_digit.h"
#include "base/result.h"

namespace pw {

std::string hex_encode(std::string_view bytes);
std::string hex_encode(std::span<const uint8_t> bytes);
// Appends the hex of bytes to out (no intermediate copy of large buffers).
void hex_append(std::string& out, std::string_view bytes);

// Both cases accepted. Errors: "Odd number of digits" (counted in bytes, checked first), or
// "Invalid character 'g' at position 5" (the byte's zero-based offset, the byte shown as a
// quoted character literal).
Result<std::string> hex_decode(std::string_view text);

// Decodes text into exactly out.size() bytes, written straight into out (so a secret needs no
// intermediate copy); out is untouched on failure. Text that is no hex fails as hex_decode does;
// well-formed hex of another length fails with wrong_length, or when that is empty with
// "Expected N hex digits, found M".
Status hex_decode_exact(std::string_view text, std::span<uint8_t> out, std::string_view wrong_length = {});

}  // namespace pw
