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

// On the lambdas that are the steps of the reader's one-pass loops: inlined, the loop's cursors
// stay in registers instead of memory.
#define PW_JSON_INLINE __attribute__((always_inline))

namespace pw::json {

// Offset of the first quote, backslash or control byte at or after from (or the size): the bytes
// that end a text when reading and need an escape when writing. Many bytes at a time (sixteen where
// the processor has the instructions, as every x86-64 does, else eight), since long texts (a page of
// writing, a hex ciphertext) are mostly plain bytes.
PW_JSON_INLINE inline size_t find_string_stop(std::string_view s, size_t from) {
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

// Whether a text's escape at p (its backslash) is one the writer writes: a quote, a backslash, the
// five control characters with a letter, or another control character as \u00 and two lower-case
// digits. Past it in end.
PW_JSON_INLINE inline bool written_escape(std::string_view s, size_t p, size_t& end) {
  if (p + 1 >= s.size()) return false;
  switch (s[p + 1]) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      end = p + 2;
      return true;
    case 'u': {
      if (p + 6 > s.size() || s[p + 2] != '0' || s[p + 3] != '0' || (s[p + 4] != '0' && s[p + 4] != '1')) return false;
      const char low = s[p + 5];
      const int digit = low >= '0' && low <= '9' ? low - '0' : low >= 'a' && low <= 'f' ? low - 'a' + 10 : -1;
      if (digit < 0) return false;
      const int c = (s[p + 4] - '0') * 16 + digit;
      if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return false;  // written with a letter
      end = p + 6;
      return true;
    }
    default:
      return false;
  }
}

// The end (past its closing quote) of the text whose opening quote is at p when its bytes are
// exactly its written form (no control byte, escapes only as the writer writes them), else 0.
PW_JSON_INLINE inline size_t written_text_end(std::string_view s, size_t p) {
  size_t q = find_string_stop(s, p + 1);
  while (q < s.size() && s[q] == '\\') {
    size_t after = 0;
    if (!written_escape(s, q, after)) return 0;
    q = find_string_stop(s, after);
  }
  return q < s.size() && s[q] == '"' ? q + 1 : 0;
}

// Byte order of keys, decided by the first byte where it differs (as it mostly does) without a
// call to compare the rest.
inline bool key_before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Whether the magnitude of an integer (its digits, without a leading zero) is within the unsigned
// class, or for a negative one the negative class: beyond them an integer reads as a float.
inline bool integer_fits(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// Offset of the first byte at or after from that is no decimal digit (or the size); eight at a time,
// since the numbers of edit histories (times, positions) run to many digits.
PW_JSON_INLINE inline size_t find_digits_end(std::string_view s, size_t from) {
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
