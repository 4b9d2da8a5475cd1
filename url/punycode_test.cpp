/*
 * Tests punycode_encode and punycode_decode on sample strings, on round trips of long labels, at
 * the 2^31 - 1 counter limit and on inputs that no encoder writes. It also tests how
 * domain_to_ascii checks long "xn--" labels against the mapping.
 */
#include "url/punycode.h"

#include <gtest/gtest.h>

#include <string>

#include "url/idna.h"

namespace pw::url {
namespace {

TEST(Punycode, EncodesAndDecodesTheReferenceSamples) {
  struct Case {
    std::u32string text;
    std::string encoded;
  };
  const Case cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"bücher", "bcher-kva"},
      {U"\U0001F4A9", "ls8h"},
      {U"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycode_encode(c.text), c.encoded) << c.encoded;
    EXPECT_EQ(punycode_decode(c.encoded), c.text) << c.encoded;
  }
  // Capital letters decode as the same digits as small ones, and basic letters keep their case.
  EXPECT_EQ(punycode_decode("BCHER-KVA"), U"B\u00fc" U"CHER") << "digits in capitals";
}

TEST(Punycode, LongLabelsRoundTrip) {
  // 63 is the longest DNS label; 1001 and 5000 go past the lengths where, by idna.cpp's account,
  // ICU's Punycode stops.
  for (size_t n : {63u, 1001u, 5000u}) {
    std::u32string text;
    // Cycles through seven code points (ASCII, Latin, CJK and one beyond U+FFFF), so basic and
    // non-basic code points keep alternating.
    for (size_t i = 0; i < n; ++i) text += U"aä日b\U0001F4A9ñ7"[i % 7];
    auto encoded = punycode_encode(text);
    ASSERT_TRUE(encoded) << n;
    EXPECT_EQ(punycode_decode(*encoded), text) << n;
  }
}

TEST(Punycode, CountersStopAtTwoToTheThirtyOneMinusOne) {
  // (U+3134A - 0x80) x (basic letters + 1) passes 2^31 - 1 between 10660 and 10661 letters.
  std::u32string fits(10660, U'a');
  fits += U'\U0003134A';
  auto encoded = punycode_encode(fits);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(punycode_decode(*encoded), fits);
  std::u32string too_big(10661, U'a');
  too_big += U'\U0003134A';
  EXPECT_FALSE(punycode_encode(too_big));
  EXPECT_FALSE(punycode_decode("99999999999999a")) << "a delta past 2^31 - 1";
}

TEST(Punycode, RefusesWhatNoEncoderWrites) {
  // A non-digit after the delimiter, numbers that end before a digit below its threshold ("a-b9",
  // "9"), a leading '-' read as a digit, and a non-ASCII byte among the basic code points.
  for (std::string_view bad : {"a-!", "a-b9", "-a", "9", "a\xc3\xa4-kva"}) {
    EXPECT_FALSE(punycode_decode(bad)) << bad;
  }
  // The encoder takes any char32_t, so these encode, but the decoder refuses a value past U+10FFFF
  // or a surrogate.
  for (char32_t no_code_point : {char32_t{0x110000}, char32_t{0xD800}}) {
    auto encoded = punycode_encode(std::u32string(1, no_code_point));
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(punycode_decode(*encoded)) << *encoded;
  }
}

// A decoded "xn--" label must already be valid: the mapping may not change it, however long it is.
TEST(DomainToAscii, LongAceLabelsMustDecodeToValidLabels) {
  std::u32string upper(1001, U'\u00c4');
  auto ace = "xn--" + *punycode_encode(upper);
  EXPECT_FALSE(domain_to_ascii(ace + ".com")) << "capital letters are mapped, so never valid in an xn-- label";
  std::u32string lower(1001, U'\u00e4');
  // 1001 copies of "ä" pass the length at which ICU's own Punycode stops, so the check depends on
  // uts46_to_ascii decoding the label itself.
  auto good = "xn--" + *punycode_encode(lower);
  EXPECT_EQ(domain_to_ascii(good + ".com"), good + ".com");
  EXPECT_FALSE(domain_to_ascii("xn--" + std::string(3000, 'a') + "-.com")) << "decodes to ASCII only";
  EXPECT_FALSE(domain_to_ascii(good + "\xc3\xa4.com")) << "an xn-- label with a non-ASCII letter";
}

}  // namespace
}  // namespace pw::url
