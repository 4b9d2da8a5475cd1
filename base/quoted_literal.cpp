#include "base/quoted_literal.h"

#include <unicode/uchar.h>

#include "base/hex_digit.h"
#include "base/utf8.h"

namespace pw {
namespace {

void append_hex_escape(std::string& out, char32_t c) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = hex_digit(static_cast<unsigned>(c));
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

// The one rule: short forms first, then printable characters as they are (`encoded`, their UTF-8),
// then \u{hex}. `quote` is the literal's own quote, the only one escaped.
void append_escaped(std::string& out, char32_t c, std::string_view encoded, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (is_printable(c)) {
    out += encoded;
  } else {
    append_hex_escape(out, c);
  }
}

}  // namespace

bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;  // ASCII, the space included: no table lookup
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
    case U_SPACE_SEPARATOR:      // Zs (the ASCII space is handled above)
      return false;
    default:
      return true;
  }
}

std::string quoted_text_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto ch = decode_utf8_at(text, i);
    if (!ch) {
      out += text[i++];
      continue;
    }
    append_escaped(out, ch->code_point, text.substr(i, ch->length), '"');
    i += ch->length;
  }
  out += '"';
  return out;
}

std::string quoted_char_literal(char32_t c) {
  std::string encoded;
  append_utf8(encoded, c);
  std::string out = "'";
  append_escaped(out, c, encoded, '\'');
  out += '\'';
  return out;
}

}  // namespace pw
