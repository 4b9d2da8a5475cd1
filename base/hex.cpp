#include "base/hex.h"

#include "base/quoted_literal.h"

namespace pw {
namespace {

// The byte is named as the character of its value (a byte above 0x7F as its Latin-1 character), at
// its byte offset.
Error invalid_character(std::string_view text, size_t i) {
  return error("Invalid character " + quoted_char_literal(static_cast<unsigned char>(text[i])) + " at position " +
               std::to_string(i));
}

// Decodes text into out (text.size() / 2 bytes) in one pass; the error names the first byte
// that is no digit (odd length is checked first, by the callers). Out may be partly written.
Status decode_into(std::string_view text, uint8_t* out) {
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    if (hi < 0) return invalid_character(text, i);
    const int lo = hex_value(text[i + 1]);
    if (lo < 0) return invalid_character(text, i + 1);
    out[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return ok();
}

}  // namespace

void hex_append(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* dst = out.data() + start;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    *dst++ = hex_digit(b >> 4);
    *dst++ = hex_digit(b);
  }
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  hex_append(out, bytes);
  return out;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return error("Odd number of digits");
  std::string out(text.size() / 2, '\0');
  if (Status st = decode_into(text, reinterpret_cast<uint8_t*>(out.data())); !st) return std::move(st).take_error();
  return out;
}

Status hex_decode_exact(std::string_view text, std::span<uint8_t> out, std::string_view wrong_length) {
  if (text.size() % 2 != 0) return error("Odd number of digits");
  for (size_t i = 0; i < text.size(); ++i)
    if (hex_value(text[i]) < 0) return invalid_character(text, i);
  if (text.size() != out.size() * 2) {
    if (!wrong_length.empty()) return error(std::string(wrong_length));
    return error("Expected " + std::to_string(out.size() * 2) + " hex digits, found " + std::to_string(text.size()));
  }
  return decode_into(text, out.data());
}

}  // namespace pw
