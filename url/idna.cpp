#include "url/idna.h"

#include <idn2.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "url/punycode.h"

namespace pw::url {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// An ASCII name whose labels are no punycode needs nothing beyond lower-casing.
bool has_punycode_label(std::string_view domain) {
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// libidn2 also applies IDNA2008's lookup rules, which are stricter than what browsers accept:
// symbols such as U+2603, hyphens at a label's ends or in places 3 and 4, CONTEXTO characters and
// over-long labels (its Punycode also stops near 63 characters). Its Unicode tables are also older
// than ICU's: a character assigned since is refused, as disallowed in a Unicode label and as
// invalid in its "xn--" form, so without the second look a name would not parse in the form it is
// written in. Those refusals are decided again by the full UTS #46 processing below.
bool is_stricter_than_uts46(int rc) {
  switch (rc) {
    case IDN2_DISALLOWED:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_2HYPHEN:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_UNASSIGNED:
    case IDN2_INVALID_ALABEL:
    case IDN2_ALABEL_ROUNDTRIP_FAILED:
    case IDN2_PUNYCODE_BAD_INPUT:
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_PUNYCODE_OVERFLOW:
    case IDN2_INVALID_NONTRANSITIONAL:
      return true;
    default:
      return false;
  }
}

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Hyphen rules and DNS lengths are not checked for web addresses.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 mapping and checks without the Punycode step: each label as Unicode, "xn--" labels decoded.
std::optional<std::string> uts46_to_unicode(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaCloser> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 3 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t n = uidna_nameToUnicodeUTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::nullopt;
}

// The four full stops UTS #46 maps to ".": every other character whose mapping holds one is disallowed,
// so labels can be cut before mapping.
std::vector<std::string_view> split_labels(std::string_view domain) {
  static constexpr std::string_view kOtherStops[] = {"\xEF\xBC\x8E", "\xE3\x80\x82", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  size_t start = 0;
  size_t i = 0;
  while (i < domain.size()) {
    size_t stop = domain[i] == '.' ? 1 : 0;
    for (auto other : kOtherStops)
      if (domain.substr(i, other.size()) == other) stop = other.size();
    if (stop == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += stop;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

std::u32string utf8_to_code_points(std::string_view s) {
  std::u32string out;
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    out += static_cast<char32_t>(c);
  }
  return out;
}

std::string code_points_to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    // Only code points: the decoder refuses surrogates and values past U+10FFFF.
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

// The label as UTS #46 maps it, when that is all ASCII (only such a label can be an "xn--" label).
std::optional<std::string> ascii_after_mapping(std::string_view label) {
  if (is_ascii(label)) return ascii_lowercase(label);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* uts46 = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string text(label.size(), u'\0');
  int32_t length = 0;
  u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &length, label.data(),
                static_cast<int32_t>(label.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  text.resize(static_cast<size_t>(length));
  std::u16string mapped;
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    length = unorm2_normalize(uts46, text.data(), static_cast<int32_t>(text.size()), mapped.data(),
                              static_cast<int32_t>(mapped.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    mapped.assign(static_cast<size_t>(length), u'\0');
  }
  if (U_FAILURE(status)) return std::nullopt;
  mapped.resize(static_cast<size_t>(length));
  std::string out;
  for (char16_t c : mapped) {
    if (c >= 0x80) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// An "xn--" label's code points, or none when it decodes to nothing valid. A label that decodes to
// ASCII alone would have needed no encoding, so it is no valid one.
std::optional<std::string> decode_ace_label(std::string_view ace) {
  auto code_points = punycode_decode(ace.substr(4));
  if (!code_points || std::all_of(code_points->begin(), code_points->end(), [](char32_t c) { return c < 0x80; }))
    return std::nullopt;
  return code_points_to_utf8(*code_points);
}

// Full UTS #46 processing with the Punycode steps done here, since ICU's stop at about 1000 code
// points (encoding) and 2000 characters (decoding) and web addresses have no length limit: ICU maps
// and checks the name with every "xn--" label decoded, each decoded label must come through that
// unchanged (it must already have been valid), and each label holding non-ASCII characters is
// encoded.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  auto labels = split_labels(domain);
  std::vector<std::optional<std::string>> aces(labels.size());  // the "xn--" labels as mapped
  std::vector<std::string> decoded(labels.size());
  std::string unicode;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) unicode += '.';
    auto mapped = ascii_after_mapping(labels[i]);
    if (!mapped || !mapped->starts_with("xn--")) {
      unicode += labels[i];
      continue;
    }
    auto label = decode_ace_label(*mapped);
    if (!label) return std::nullopt;
    aces[i] = std::move(*mapped);
    decoded[i] = std::move(*label);
    unicode += decoded[i];
  }
  auto checked = uts46_to_unicode(unicode);
  if (!checked) return std::nullopt;
  auto checked_labels = split_labels(*checked);
  if (checked_labels.size() != labels.size()) return std::nullopt;
  std::string result;
  for (size_t i = 0; i < checked_labels.size(); ++i) {
    if (i > 0) result += '.';
    std::string_view label = checked_labels[i];
    if (aces[i]) {
      if (label != decoded[i]) return std::nullopt;
      result += *aces[i];
    } else if (is_ascii(label)) {
      result += label;
    } else {
      auto encoded = punycode_encode(utf8_to_code_points(label));
      if (!encoded) return std::nullopt;
      result += "xn--" + *encoded;
    }
  }
  return result;
}

// A name with right-to-left or Arabic-number characters falls under the bidi rule, which libidn2
// applies only in part (it lets a label mix European and Arabic-Indic digits).
bool is_bidi_domain(std::string_view domain) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(domain.data());
  auto n = static_cast<int32_t>(domain.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    auto dir = u_charDirection(c);
    if (dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC || dir == U_ARABIC_NUMBER) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain) && !has_punycode_label(domain)) return ascii_lowercase(domain);
  // libidn2 reads a C string, so a name with a NUL in it goes the other way.
  if (domain.find('\0') != std::string_view::npos || is_bidi_domain(domain)) return uts46_to_ascii(domain);
  std::string input(domain);
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL);
  if (rc == IDN2_OK) {
    std::string out(raw);
    idn2_free(raw);
    return out;
  }
  if (is_stricter_than_uts46(rc)) return uts46_to_ascii(domain);
  return std::nullopt;
}

}  // namespace pw::url
