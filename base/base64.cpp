/*
 * Decodes Base64 in groups of four symbols. Each group is first scanned for padding and symbol
 * faults, so the offset reported is that of the first bad symbol. Its sextets are then packed into
 * 24 bits, and the top one, two or three bytes are emitted, depending on the padding.
 */
#include "base/base64.h"

#include <cstddef>
#include <cstdint>

namespace pw {

namespace {

// Maps a symbol to its 6-bit value, or -1 for any byte outside the standard alphabet, such as the
// URL-safe '-' and '_'.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_fault(std::string_view what, char c, size_t at) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(at) +
         ".";
}

}  // namespace

Result<std::string> decode_base64(std::string_view in, Base64TrailingBits trailing) {
  if (in.size() % 4 != 0) return error("Invalid input length.");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=') {
        // '=' may stand only in the last group's third and fourth places; "Z===" fails here at its
        // second symbol.
        if (!last || k < 2) return error("Invalid padding");
        ++pad;
        continue;
      }
      if (pad > 0) return error("Invalid padding");  // a symbol after padding
      if (sextet(c) < 0) return error(symbol_fault("Invalid symbol", c, i + k));
    }
    uint32_t acc = 0;
    for (size_t k = 0; k < 4; ++k) acc = acc << 6 | static_cast<uint32_t>(k < 4 - pad ? sextet(in[i + k]) : 0);
    // The bits the padding leaves unused. For "Zh==", acc is 25<<18 | 33<<12, and acc & 0xFFFF
    // keeps the low four bits of 'h' (sextet 33), 0001, so it is nonzero.
    const uint32_t extra = pad == 2 ? (acc & 0xFFFF) : pad == 1 ? (acc & 0xFF) : 0;
    if (extra != 0 && trailing == Base64TrailingBits::MustBeZero) {
      const size_t at = i + 3 - pad;
      return error(symbol_fault("Invalid last symbol", in[at], at));
    }
    out += static_cast<char>(acc >> 16);
    if (pad < 2) out += static_cast<char>(acc >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(acc & 0xFF);
  }
  return out;
}

}  // namespace pw
