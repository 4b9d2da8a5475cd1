// One hexadecimal digit and its value: the table below both the hex codec and the quoted literal's
// \u{hex} escapes.
#pragma once

#include <array>
#include <cstdint>

namespace pw {

// The lower-case digit of value & 0xF.
constexpr char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
// The same digit in upper case, for the percent-escapes of URLs.
constexpr char hex_digit_upper(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

namespace detail {
// Digit values by byte, -1 for bytes that are no hex digit: one lookup per digit of what can be
// many megabytes of ciphertext.
inline constexpr std::array<int8_t, 256> kHexDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();
}  // namespace detail

// The value 0..15 of a digit of either case; -1 for any other byte.
constexpr int hex_value(char c) { return detail::kHexDigitValues[static_cast<unsigned char>(c)]; }

}  // namespace pw
