/*
 * Table tests for the two name cleaners and the strict Base64 decoder. Each case gives an input
 * and its exact output or error text.
 */
#include "workflow/export_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::workflow {
namespace {

TEST(ExportFileName, KeepsSafeCharactersAndNeverMergesReplacements) {
  const std::pair<const char*, const char*> cases[] = {
      {"Essay: draft 2.docx", "Essay- draft 2.docx"},
      {"...", "penwright-document.txt"},
      {"", "penwright-document.txt"},
      {"caf\xC3\xA9\xC3\xA9.docx", "caf--.docx"},
      {"\xC3\xA9tude.docx", "tude.docx"},
      {"../../etc/passwd", "etc-passwd"},
      {"a\nb\x01.docx", "a-b-.docx"},
      {" - .x. - ", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(export_file_name(in), want) << in;
}

TEST(ReferenceFileStem, OneHyphenPerRunTrimmedAndCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"a  /#b", "a-b"},
      {"--mid-dle--", "mid-dle"},
      {"#/.", "reference"},
      {std::string(100, 'z'), std::string(80, 'z')},
      {"../../a 1", "a-1"},
      {"x-\xC3\xA9y", "x-y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(reference_file_stem(in), want) << in;
}

TEST(DecodeBase64Text, StrictStandardAlphabet) {
  // CR, LF and the space are dropped before decoding.
  EXPECT_EQ(*decode_base64_text("aGVs\r\n bG8="), "hello");
  EXPECT_EQ(*decode_base64_text(""), "");
  EXPECT_EQ(*decode_base64_text("+/8="), "\xFB\xFF");
  const std::pair<const char*, const char*> bad[] = {
      {"aGk", "Invalid input length."},
      {"aG!=", "Invalid symbol 33, offset 2."},
      {"a===", "Invalid padding"},
      {"aG=k", "Invalid padding"},
      {"aGk=aGk=", "Invalid padding"},
      {"aGl=", "Invalid last symbol 108, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},
  };
  for (const auto& [in, want] : bad) {
    auto r = decode_base64_text(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error(), want) << in;
  }
}

}  // namespace
}  // namespace pw::workflow
