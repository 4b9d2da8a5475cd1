// The one scan that reading and writing texts share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pw::json {

// Offset of the first quote, backslash or control byte at or after from (or the size): the bytes
// that end a text when reading and need an escape when writing. Eight bytes at a time, since long
// texts (a page of writing, a hex ciphertext) are mostly plain bytes.
inline size_t find_string_stop(std::string_view s, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const size_t n = s.size();
  const char* p = s.data();
  while (from + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + from, 8);
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t slash = w ^ (kOnes * '\\');
    const uint64_t stop = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
    if (stop & kHigh) break;
    from += 8;
  }
  while (from < n) {
    const auto c = static_cast<unsigned char>(p[from]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++from;
  }
  return from;
}

}  // namespace pw::json
