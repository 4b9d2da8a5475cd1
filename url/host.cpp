// Hosts: bracketed IPv6, opaque hosts of non-special schemes, domains and IPv4 in every form that
// browsers accept (hex, octal, fewer than four parts).
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "url/idna.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace pw::url {

namespace {

// These bytes are refused in every non-IP host, including opaque ones. '%' is not among them, so
// opaque hosts keep their percent escapes.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  // Domains additionally refuse all C0 controls, '%' and DEL. parse_host checks them on the output
  // of domain_to_ascii.
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One dotted part: decimal, "0x" hex or "0" octal. Values beyond 2^32 saturate, which the caller
// refuses like any other value too large.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part fails, but "0x" alone leaves s empty and yields 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(c);
    // hex_value serves every radix, so a digit must also be below the radix. For example, "08"
    // fails as octal and "1a" fails as decimal.
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // The clamp stops long inputs from overflowing uint64_t. A clamped value is above every limit
    // parse_ipv4 accepts, the largest of which is 2^32.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Always returns at least one part: "a..b" gives an empty middle part, and "a." gives an empty
// last part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether the last label is a number, which makes the whole host an IPv4 address (or a failure).
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, while "" on its own is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Any label made only of digits counts, even one that parse_ipv4_number rejects. For example,
  // "1.09" is routed to IPv4 and fails there as bad octal instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // Only one trailing empty part is dropped, so "1.2.3.4." has four parts while "1..2" fails on
  // its empty part.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills the bytes the other parts leave. With 1 part the limit is 2^32, with 3
  // parts it is 2^16, and with 4 parts it is 2^8.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Bytes are written from the most significant first.
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Returns −1 past the end, so every lookahead can safely read one position beyond the input.
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // A leading "::" leaves piece 0 as zero and marks piece 1 as the start of the gap.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits form one piece, and a fifth digit fails further on as an unexpected
    // character.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // This rewinds over the digits just read, because they belong to the dotted address and must
      // be read again as decimal.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' may not end the input.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 means that a single zero piece is never compressed.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    // Jumping past a zero run avoids scanning the same run again from inside it.
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // At index 0 the gap needs both colons, because no earlier piece has written one.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = address[i];
    // The do/while writes a zero piece as "0" and omits leading zeros.
    do {
      piece.insert(piece.begin(), hex_digit(v));
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Turns invalid UTF-8 (from percent-decoding) into U+FFFD, which no domain may hold.
std::string utf8_decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF get length 0 and are each replaced as one byte.
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      unsigned lo = 0x80, hi = 0xBF;
      // The narrowed second-byte ranges refuse overlong forms, surrogates and code points above
      // U+10FFFF.
      if (k == 1) {
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      }
      ok = c >= lo && c <= hi;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // Skip the longest valid prefix of the broken sequence as one replacement.
    size_t skip = 1;
    if (len > 1) {
      while (skip < len && i + skip < s.size()) {
        auto c = static_cast<unsigned char>(s[i + skip]);
        unsigned lo = 0x80, hi = 0xBF;
        if (skip == 1) {
          if (b == 0xE0) lo = 0xA0;
          if (b == 0xED) hi = 0x9F;
          if (b == 0xF0) lo = 0x90;
          if (b == 0xF4) hi = 0x8F;
        }
        if (c < lo || c > hi) break;
        ++skip;
      }
    }
    i += skip;
  }
  return out;
}

}  // namespace

// Exposes the lossy conversion outside this file.
std::string to_valid_utf8(std::string_view s) { return utf8_decode_lossy(s); }

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here as well, because its last byte is not ']'.
    if (input.back() != ']' || input.size() < 2) return error(std::string(kInvalidIpv6));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return error(std::string(kInvalidIpv6));
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return error(std::string(kInvalidDomainCharacter));
    // Opaque hosts skip decoding and IDNA, and only C0 controls are escaped.
    return percent_encode(input, EncodeSet::c0_control);
  }
  // Percent escapes are decoded before IDNA, so an escaped forbidden byte is still caught by the
  // check below.
  std::string domain = utf8_decode_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  // A host that domain_to_ascii rejects or empties is refused as a domain name.
  if (!ascii || ascii->empty()) return error(std::string(kInvalidDomainName));
  for (char c : *ascii)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return error(std::string(kInvalidDomainCharacter));
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return error(std::string(kInvalidIpv4));
    return serialize_ipv4(*address);
  }
  return *ascii;
}

}  // namespace pw::url
