/*
 * Compares each input's result under Ignored and under MustBeZero, as bytes or as the error text.
 * One table thus shows that the two settings differ only on nonzero trailing bits.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// The bytes, or "error: " and the error's text.
std::string outcome(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

TEST(DecodeBase64, BothStrictnessesAlikeButForTheTrailingBits) {
  struct Case {
    std::string in;
    std::string ignored;       // with Base64TrailingBits::Ignored
    std::string must_be_zero;  // with Base64TrailingBits::MustBeZero
  };
  // In "aGl=", 'l' is sextet 37, and its low two bits, 01, lie past the second byte, so MustBeZero
  // reports byte 108 at offset 2. "aGVs bG8=" fails on its length of nine before the space could
  // be reported as a symbol.
  const Case cases[] = {
      {"", "", ""},
      {"Zg==", "f", "f"},
      {"Zm8=", "fo", "fo"},
      {"Zm9v", "foo", "foo"},
      {"AP8=", std::string("\0\xff", 2), std::string("\0\xff", 2)},
      {"+/8=", "\xFB\xFF", "\xFB\xFF"},
      // The last symbol carries bits beyond the last byte.
      {"Zh==", "f", "error: Invalid last symbol 104, offset 1."},
      {"aGl=", "hi", "error: Invalid last symbol 108, offset 2."},
      {"Zm9", "error: Invalid input length.", "error: Invalid input length."},
      {"aGVs bG8=", "error: Invalid input length.", "error: Invalid input length."},
      {"Zm9v!A==", "error: Invalid symbol 33, offset 4.", "error: Invalid symbol 33, offset 4."},
      {"-_8=", "error: Invalid symbol 45, offset 0.", "error: Invalid symbol 45, offset 0."},
      {"Z===", "error: Invalid padding", "error: Invalid padding"},
      {"Zg=a", "error: Invalid padding", "error: Invalid padding"},
      {"=Zg=", "error: Invalid padding", "error: Invalid padding"},
      {"aGk=aGk=", "error: Invalid padding", "error: Invalid padding"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(decode_base64(c.in, Base64TrailingBits::Ignored)), c.ignored) << c.in;
    EXPECT_EQ(outcome(decode_base64(c.in, Base64TrailingBits::MustBeZero)), c.must_be_zero) << c.in;
  }
}

}  // namespace
}  // namespace pw
