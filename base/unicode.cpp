/*
 * Trims White_Space characters from both ends of UTF-8 text. A loose decoder reads forward from
 * the front; from the back, it reads from the lead byte found by stepping over continuation bytes.
 */
#include "base/unicode.h"

namespace pw {

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes the scalar starting at s[i]; answers its length in bytes, 0 for invalid UTF-8.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  // The lead byte gives the length and its payload bits; each following byte must be 10xxxxxx and
  // adds six bits, and a sequence cut short by the end answers 0.
  auto b = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b < 0x80) {
    out = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    out = b & 0x1F;
    len = 2;
  } else if ((b & 0xF0) == 0xE0) {
    out = b & 0x0F;
    len = 3;
  } else if ((b & 0xF8) == 0xF0) {
    out = b & 0x07;
    len = 4;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    out = (out << 6) | (c & 0x3F);
  }
  return len;
}

// Start of the scalar that ends at s[end - 1].
size_t scalar_start_before(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_unicode_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = scalar_start_before(text, end);
    char32_t c;
    size_t len = decode_at(text, start, c);
    // Requiring start + len == end stops trimming at broken sequences. In " \xE2\x80\n " the
    // trailing space and line feed go, then E2 at index 1 fails to decode, so the broken pair
    // stays.
    if (len == 0 || start + len != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace pw
