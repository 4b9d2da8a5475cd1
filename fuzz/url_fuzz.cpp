// Web addresses: a parsed address serialises to a text that parses again to the same address and
// the same text; Punycode decodes its own encoding of any label back to that label.
// Input: "base\ninput", or the input alone when there is no line feed (an empty base line is no base).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "url/punycode.h"
#include "url/url.h"

using namespace pw;

namespace {

void check_round_trip(std::string_view input, std::string_view base) {
  auto parsed = base.empty() ? url::parse(input) : url::parse(input, base);
  if (!parsed) return;
  const std::string href = parsed->href();
  auto again = url::parse(href);
  fuzz::check(bool(again), "a serialised address does not parse", href, again ? "" : again.error());
  fuzz::check(again->href() == href, "a serialised address serialises otherwise", href, again->href());
  fuzz::check(*again == *parsed, "a serialised address parses to another address", href, again->href());
}

// The label's code points: its characters when it is UTF-8, else its bytes as Latin-1 characters.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  if (!is_valid_utf8(text)) {
    for (char c : text) out += static_cast<char32_t>(static_cast<unsigned char>(c));
    return out;
  }
  for (size_t i = 0; i < text.size();) {
    const auto ch = decode_utf8_at(text, i);
    out += ch->code_point;
    i += ch->length;
  }
  return out;
}

void check_punycode(std::string_view text) {
  const std::u32string label = code_points(text);
  const auto encoded = url::punycode_encode(label);
  if (!encoded) return;  // past the counters' limit
  const auto decoded = url::punycode_decode(*encoded);
  fuzz::check(decoded.has_value(), "Punycode does not decode its own encoding", text, *encoded);
  fuzz::check(*decoded == label, "Punycode decodes its encoding to another label", text, *encoded);
  (void)url::punycode_decode(text);  // any text: an answer or none, never a fault
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t line_end = all.find('\n');
  const std::string_view base = line_end == std::string_view::npos ? std::string_view() : all.substr(0, line_end);
  const std::string_view input = line_end == std::string_view::npos ? all : all.substr(line_end + 1);
  check_round_trip(input, base);
  check_punycode(input);
  return 0;
}
