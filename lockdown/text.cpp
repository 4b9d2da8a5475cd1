/*
 * Turns the raw bytes that Windows tools print into text that can be matched: lossy UTF-8
 * decoding, splitting into lines, splitting into Unicode white-space tokens, ASCII-only case
 * comparison and Unicode lower-casing. The functions share no state. Callers chain them, decoding
 * first and then splitting lines and tokens, so that the token scanner only sees decoded text.
 */
#include "lockdown/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/unicode.h"

namespace pw::lockdown {

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // ICU's UTF-8 conversion turns each ill-formed sequence into U+FFFD, and writing the result back
  // out gives valid UTF-8.
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using `<=` lets a text that ends in "\n" give a final empty line, and lets empty input give
  // one empty line. For example, "a\r\nb\n" gives "a", "b" and "".
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only one "\r" is dropped, so "x\r\r" becomes "x\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> white_space_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one code point and sets c negative for an ill-formed sequence. Such
    // bytes fail the test below, so they stay inside the current token.
    U8_NEXT(s, i, length, c);
    if (c >= 0 && is_unicode_white_space(static_cast<char32_t>(c))) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      // The original bytes of the code point are copied, whether it was well-formed or not.
      current.append(text.substr(static_cast<size_t>(begin), static_cast<size_t>(i - begin)));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only 'A' to 'Z' are folded. Every other byte, non-ASCII included, must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  // The root locale makes the result the same whatever the user's locale is.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace pw::lockdown
