// The one scan that reading and writing texts share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pw::json {

// Offset of the first quote, backslash or control byte at or after from (or the size): the bytes
// that end a text when reading and need an escape when writing. Many bytes at a time (sixteen where
// the processor has the instructions, as every x86-64 does, else eight), since long texts (a page of
// writing, a hex ciphertext) are mostly plain bytes.
inline size_t find_string_stop(std::string_view s, size_t from) {
#if defined(__SSE2__)
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (from + 16 <= s.size()) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, last_control), w);
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)), control);
      if (const int mask = _mm_movemask_epi8(stop)) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      from += 16;
    }
  }
#endif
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

// Byte order of keys, decided by the first byte where it differs (as it mostly does) without a
// call to compare the rest.
inline bool key_before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Offset of the first byte at or after from that is no decimal digit (or the size); eight at a time,
// since the numbers of edit histories (times, positions) run to many digits.
inline size_t find_digits_end(std::string_view s, size_t from) {
  const size_t n = s.size();
  const char* p = s.data();
  if constexpr (std::endian::native == std::endian::little) {
    while (from + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + from, 8);
      // A byte is a digit when its high half is 3 and its low half at most 9.
      const uint64_t other_high = (w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull;
      const uint64_t low_above_nine = ((w & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull;
      if (const uint64_t other = other_high | low_above_nine) return from + static_cast<size_t>(__builtin_ctzll(other) / 8);
      from += 8;
    }
  }
  while (from < n && p[from] >= '0' && p[from] <= '9') ++from;
  return from;
}

}  // namespace pw::json
