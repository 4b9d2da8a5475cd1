#include "documents/hex_digits.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace pw::documents {

namespace {

constexpr std::array<int8_t, 256> kDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

bool decode_one_by_one(const char* hex, size_t bytes, unsigned char* out) {
  int bad = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const int hi = kDigitValues[static_cast<unsigned char>(hex[2 * i])];
    const int lo = kDigitValues[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  return bad >= 0;
}

// The values 0..15 of 32 digits, and in *valid whether all 32 were digits.
__attribute__((target("avx2"))) inline __m256i digit_values(__m256i c, bool* valid) {
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  // Setting bit 5 folds 'A'..'F' onto 'a'..'f'; no other byte lands there.
  const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  *valid = _mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)) == -1;
  return _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, is_digit);
}

// 32 bytes from 64 digits per pass; the rest one by one.
__attribute__((target("avx2"))) bool decode_avx2(const char* hex, size_t bytes, unsigned char* out) {
  // Each pair of values (high digit first) becomes high * 16 + low in one 16-bit lane.
  const __m256i weights = _mm256_set1_epi16(0x0110);
  bool all_valid = true;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    bool valid0 = false, valid1 = false;
    const __m256i v0 = digit_values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hex + 2 * i)), &valid0);
    const __m256i v1 = digit_values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hex + 2 * i + 32)), &valid1);
    all_valid = all_valid && valid0 && valid1;
    const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(v0, weights), _mm256_maddubs_epi16(v1, weights));
    // packus works within 128-bit halves: put the four 8-byte quarters back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return decode_one_by_one(hex + 2 * i, bytes - i, out + i) && all_valid;
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

bool decode_hex_digits(std::string_view hex, unsigned char* out) {
  const size_t bytes = hex.size() / 2;
  if (has_avx2()) return decode_avx2(hex.data(), bytes, out);
  return decode_one_by_one(hex.data(), bytes, out);
}

}  // namespace pw::documents
