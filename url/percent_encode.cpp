/*
 * Decides for each byte whether a URL part escapes it, and writes or reads "%XX" escapes.
 * percent_encode and percent_encode_into ask in_encode_set about one byte at a time.
 * percent_decode undoes escapes with no regard to the set.
 */
#include "url/percent_encode.h"

#include "base/hex.h"

namespace pw::url {

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Each set contains the sets before it in this chain, except special_query, which is query plus '.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::special_query:
      if (b == '\'') return true;
      [[fallthrough]];
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::component:
      if (b == '$' || b == '%' || b == '&' || b == '+' || b == ',') return true;
      [[fallthrough]];
    case EncodeSet::userinfo:
      if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::path:
      // Path reuses the query set (space, quote, '#', '<', '>') and adds '?', '`', '{' and '}'.
      return in_encode_set(b, EncodeSet::query) || b == '?' || b == '`' || b == '{' || b == '}';
  }
  return false;
}

void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set)) {
      out += '%';
      out += hex_digit_upper(b >> 4);
      out += hex_digit_upper(b);
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  percent_encode_into(out, text, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The two bytes after '%' must both be hex digits, so "%zz" stays three literal bytes.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace pw::url
