// Walking UTF-8 text one Unicode scalar value at a time (the texts here are valid UTF-8, read
// from JSON; a stray byte counts as one scalar of its own).
#pragma once

#include <cstddef>
#include <string_view>

namespace pw::workflow {

struct Scalar {
  char32_t value = 0;
  size_t size = 1;  // bytes it takes
};

inline Scalar scalar_at(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return {c, 1};
  char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {c, 1};
    v = v << 6 | (byte(i + k) & 0x3F);
  }
  return {v, n};
}

template <class F>
void for_each_scalar(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    Scalar sc = scalar_at(s, i);
    f(sc.value, s.substr(i, sc.size));
    i += sc.size;
  }
}

}  // namespace pw::workflow
