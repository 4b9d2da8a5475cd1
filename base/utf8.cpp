/*
 * Strict UTF-8 decoding, encoding, validation and cutting on character boundaries. is_valid_utf8
 * steps over ASCII in eight-byte words and hands every other lead byte to decode_utf8_at.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace pw {

// at must be below s.size(), since the first byte is read before any length check.
std::optional<Utf8Char> decode_utf8_at(std::string_view s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const size_t left = s.size() - at;
  unsigned char c = *p;
  if (c < 0x80) return Utf8Char{c, 1};
  size_t len;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return std::nullopt;
  if (left < len) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0 in two bytes and is refused. The next line rejects
  // surrogates and values above U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return std::nullopt;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{static_cast<char32_t>(cp), len};
}

// Picks the form by size; for U+E9, 0xC0|3 and 0x80|0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  const auto cp = static_cast<uint32_t>(c);
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Mostly ASCII: eight bytes at a time while none has its high bit set.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // The mask finds a high bit in any of the eight bytes whatever the byte order, and memcpy
      // avoids an unaligned load.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    auto ch = decode_utf8_at(s, static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data())));
    if (!ch) return false;
    p += ch->length;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace pw
