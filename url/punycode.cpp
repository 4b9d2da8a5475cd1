/*
 * Converts between a label's code points and Punycode's ASCII form. The encoder writes the basic
 * code points, then a '-', then one variable-length base-36 number for each non-basic code point
 * it inserts; the decoder reverses this. Both run threshold and adapt after every number, so their
 * biases stay in step. Every sum and product is checked against kMaxInt first, so a counter that
 * would pass 2^31 - 1 gives none instead of wrapping.
 */
#include "url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace pw::url {

namespace {

constexpr int64_t kBase = 36;
constexpr int64_t kTmin = 1;
constexpr int64_t kTmax = 26;
constexpr int64_t kSkew = 38;
constexpr int64_t kDamp = 700;
constexpr int64_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
constexpr int64_t kMaxInt = 0x7FFFFFFF;

// The first delta is divided by 700 and later ones are halved, then scaled up by the number of
// points so far. Each pass of the loop divides by 35 and adds 36 to k.
int64_t adapt(int64_t delta, int64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  int64_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// The threshold for the digit at position k is k minus bias, held within 1..26.
int64_t threshold(int64_t k, int64_t bias) { return std::clamp(k - bias, kTmin, kTmax); }

char encode_digit(int64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int64_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return kBase;
}

// Writes q as a variable-length number: a digit at or above its threshold t means more digits
// follow, and the last digit is below t.
void append_number(std::string& out, int64_t q, int64_t bias) {
  for (int64_t k = kBase;; k += kBase) {
    int64_t t = threshold(k, bias);
    if (q < t) break;
    out += encode_digit(t + (q - t) % (kBase - t));
    q = (q - t) / (kBase - t);
  }
  out += encode_digit(q);
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (char32_t c : label)
    if (c < kInitialN) out += static_cast<char>(c);
  const auto basic = static_cast<int64_t>(out.size());
  if (basic > 0) out += '-';
  int64_t handled = basic;
  int64_t delta = 0;
  int64_t bias = kInitialBias;
  char32_t n = kInitialN;
  const auto total = static_cast<int64_t>(label.size());
  while (handled < total) {
    char32_t m = std::numeric_limits<char32_t>::max();
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    // Checks that (m - n) * (handled + 1) fits before it is added to delta.
    if (static_cast<int64_t>(m - n) > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += static_cast<int64_t>(m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      // Each code point below n, which is already placed, adds one to delta.
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      append_number(out, delta, bias);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view encoded) {
  size_t last_delimiter = encoded.rfind('-');
  // Everything before the last '-' is a basic code point. A '-' at position 0 counts as no
  // delimiter; it is then read as a digit and refused, as with "-a".
  size_t basic = last_delimiter == std::string_view::npos ? 0 : last_delimiter;
  std::u32string out;
  for (size_t j = 0; j < basic; ++j) {
    if (static_cast<unsigned char>(encoded[j]) >= kInitialN) return std::nullopt;
    out += static_cast<char32_t>(encoded[j]);
  }
  int64_t n = kInitialN;
  int64_t i = 0;
  int64_t bias = kInitialBias;
  for (size_t in = basic > 0 ? basic + 1 : 0; in < encoded.size();) {
    int64_t old_i = i;
    int64_t w = 1;
    for (int64_t k = kBase;; k += kBase) {
      if (in >= encoded.size()) return std::nullopt;
      int64_t digit = decode_digit(encoded[in++]);
      if (digit >= kBase || digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      int64_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // The new code point has length places to go into: i / length advances n and i % length is its
    // position.
    const auto length = static_cast<int64_t>(out.size()) + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Refuses surrogates and values past U+10FFFF, even though the encoder accepts them.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace pw::url
