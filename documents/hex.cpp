#include "documents/hex.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace pw::documents {
namespace {

// Digit values by byte, -1 for bytes that are no hex digit: one lookup per digit of what can be
// many megabytes of ciphertext.
constexpr std::array<int8_t, 256> kDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

int digit_value(unsigned char c) { return kDigitValues[c]; }

// A byte as a quoted character literal: the usual escapes, non-printing characters as \u{..},
// and bytes above 0x7F as the Latin-1 character of that value.
std::string char_literal(unsigned char b) {
  switch (b) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "'\\u{%x}'", b);
    return buf;
  }
  std::string out = "'";
  if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
  return out + "'";
}

}  // namespace

void hex_append(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  const size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* dst = out.data() + start;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    *dst++ = digits[b >> 4];
    *dst++ = digits[b & 0x0F];
  }
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  hex_append(out, bytes);
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return error("Odd number of digits");
  std::string out;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit_value(static_cast<unsigned char>(text[i]));
    if (hi < 0) return error("Invalid character " + char_literal(text[i]) + " at position " + std::to_string(i));
    int lo = digit_value(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0)
      return error("Invalid character " + char_literal(text[i + 1]) + " at position " + std::to_string(i + 1));
    out[i / 2] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace pw::documents
