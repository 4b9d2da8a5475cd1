#include "records/assignment.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace pw::records {

namespace {

// libsodium must be initialised once before its random source is used; a failure leaves the
// program without a secure random source, which it cannot work without.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

bool ActiveDays::at(int weekday_index) const {
  switch (weekday_index) {
    case 0: return monday;
    case 1: return tuesday;
    case 2: return wednesday;
    case 3: return thursday;
    case 4: return friday;
    case 5: return saturday;
    case 6: return sunday;
    default: return false;
  }
}

std::string new_uuid_v4() {
  ensure_sodium();
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

RubricCriterion default_rubric_criterion() {
  RubricCriterion c;
  c.id = new_uuid_v4();
  return c;
}

std::string serialize_assignment(const Assignment& a) { return json::to_indented(a); }
Result<Assignment> read_assignment_text(std::string_view text) { return json::read_text<Assignment>(text); }

}  // namespace pw::records
