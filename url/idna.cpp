#include "url/idna.h"

#include <idn2.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <memory>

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
// over-long labels. Those refusals are decided again by the full UTS #46 processing below.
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
      return true;
    default:
      return false;
  }
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  std::unique_ptr<UIDNA, Closer> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Hyphen rules and DNS lengths are not checked for web addresses.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::nullopt;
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
