/*
 * Checks the JSON readers and writers for the three policy records: the defaults an empty or
 * partial input leaves, how objects and positional arrays fill fields, the exact compact and
 * indented output, and that writing then reading gives the value back. It also pins the exact
 * error message, line and column for each malformed input. json::read_bytes and json::read_text
 * must agree on the assignment error table. They differ on invalid UTF-8 in a string, which only
 * the byte reader reports.
 */
#include "records/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "records/test_support.h"

namespace pw::records {
namespace {

using test_support::outcome;

TEST(PolicyDefaults, EmptyObjectAndArrayGiveDefaults) {
  // Each input must decode to the default-constructed record for every policy type. The third
  // input shows that JSON white space around the value is skipped, and an empty array counts as
  // zero positional fields.
  for (const char* in : {"{}", "[]", " \t\r\n{}\n"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(*json::read_bytes<AssignmentPolicy>(in), AssignmentPolicy{});
    EXPECT_EQ(*json::read_text<EditorPolicy>(in), EditorPolicy{});
    EXPECT_EQ(*json::read_bytes<BrowserPolicy>(in), BrowserPolicy{});
  }
}

TEST(PolicyDefaults, AbsentFieldsFilledOneByOne) {
  // An array fills fields by position in the order the writers use, so the three values land in
  // allow_dictation, allow_offline_editing and copy_paste_allowed, and the other six keep their
  // defaults. Only the two true values differ from a default record, which is why only they are
  // set in want.
  auto a = json::read_bytes<AssignmentPolicy>("[true, false, true]");
  ASSERT_TRUE(a.ok()) << a.error();
  AssignmentPolicy want;
  want.allow_dictation = true;
  want.copy_paste_allowed = true;
  EXPECT_EQ(*a, want);

  // An object may name any subset of fields; font_family, line_height and font_locked stay at
  // their defaults of "times", "double" and false.
  auto e = json::read_bytes<EditorPolicy>(R"({"font_size": 14})");
  ASSERT_TRUE(e.ok()) << e.error();
  EditorPolicy ew;
  ew.font_size = 14;
  EXPECT_EQ(*e, ew);

  // A one-element array sets only the first EditorPolicy field, font_family. ew is reset first so
  // the font_size of 14 from the previous case does not carry over.
  auto e1 = json::read_text<EditorPolicy>(R"(["georgia"])");
  ASSERT_TRUE(e1.ok()) << e1.error();
  ew = EditorPolicy{};
  ew.font_family = "georgia";
  EXPECT_EQ(*e1, ew);

  // false differs from the BrowserPolicy default of browser_enabled = true, so this shows the
  // single positional value is really applied.
  auto b = json::read_bytes<BrowserPolicy>("[false]");
  ASSERT_TRUE(b.ok()) << b.error();
  BrowserPolicy bw;
  bw.browser_enabled = false;
  EXPECT_EQ(*b, bw);

  // Unknown keys are skipped along with their values, however nested. Key matching is
  // case-sensitive, so "Mode" with a non-string value is ignored rather than rejected. mode takes
  // any string without checking it against a set of names.
  auto b2 = json::read_bytes<BrowserPolicy>(R"({"mode":"blackist","Mode":5,"extra":{"x":[[1],{}]}})");
  ASSERT_TRUE(b2.ok()) << b2.error();
  EXPECT_EQ(b2->mode, "blackist");  // kept as given, misspelling included
}

TEST(PolicyWriters, SnapshotIsOneLineInTableOrder) {
  // Fields appear in declaration order with no spaces after colons or commas; the literal is split
  // only to keep source lines short.
  EXPECT_EQ(json::to_compact(AssignmentPolicy{}),
            R"({"allow_dictation":false,"allow_offline_editing":false,"copy_paste_allowed":false,)"
            R"("export_allowed":false,"images_allowed":false,"require_lockdown":false,)"
            R"("require_permission_to_rejoin":false,"require_fullscreen":false,"show_rubric_to_student":false})");
}

TEST(PolicyWriters, IndentedGolden) {
  // The indented form puts each field on its own line with two spaces of indent and ": " after the
  // key, and it ends without a newline.
  EXPECT_EQ(json::to_indented(EditorPolicy{}),
            "{\n"
            "  \"font_family\": \"times\",\n"
            "  \"font_size\": 12,\n"
            "  \"line_height\": \"double\",\n"
            "  \"font_locked\": false\n"
            "}");
  BrowserPolicy b;
  // An empty vector is written as [] on the field's own line, even in the indented form.
  EXPECT_EQ(json::to_indented(b),
            "{\n"
            "  \"browser_enabled\": true,\n"
            "  \"home_url\": \"\",\n"
            "  \"mode\": \"whitelist\",\n"
            "  \"allowed_domains\": [],\n"
            "  \"log_all_navigation\": true\n"
            "}");
  // A slash inside a string is written unescaped in the compact form.
  b.allowed_domains = {"a.org", "b/c"};
  EXPECT_EQ(json::to_compact(b),
            R"({"browser_enabled":true,"home_url":"","mode":"whitelist","allowed_domains":["a.org","b/c"],)"
            R"("log_all_navigation":true})");
}

TEST(PolicyWriters, RoundTripBothForms) {
  AssignmentPolicy a;
  // Chained assignment sets three of the nine flags, so the round trip covers a mix of true and
  // false.
  a.allow_offline_editing = a.images_allowed = a.show_rubric_to_student = true;
  // Embedded quotes and a newline must be escaped on writing and restored on reading, and 65535 is
  // the largest font_size the reader accepts.
  EditorPolicy e{"Open \"Sans\"\n", 65535, "1.5", true};
  // Non-ASCII text in strings and a non-empty domain list check that writer escaping and reader
  // decoding match.
  BrowserPolicy b{false, "https://x.test/ä", "blacklist", {"x.test", "ü.test"}, false};
  // Each record goes through the indented form with read_text and the compact form with
  // read_bytes; equality needs every field restored.
  EXPECT_EQ(*json::read_text<AssignmentPolicy>(json::to_indented(a)), a);
  EXPECT_EQ(*json::read_bytes<AssignmentPolicy>(json::to_compact(a)), a);
  EXPECT_EQ(*json::read_text<EditorPolicy>(json::to_indented(e)), e);
  EXPECT_EQ(*json::read_bytes<EditorPolicy>(json::to_compact(e)), e);
  EXPECT_EQ(*json::read_text<BrowserPolicy>(json::to_indented(b)), b);
  EXPECT_EQ(*json::read_bytes<BrowserPolicy>(json::to_compact(b)), b);
}

struct ErrorCase {
  const char* input;
  const char* expected;
};

TEST(PolicyReaders, AssignmentPolicyErrors) {
  // Columns count from 1 and point at the last character consumed when the error is found. In
  // {"allow_dictation":1} the key ends at column 18, the colon is 19 and the 1 is 20. Empty input
  // reports column 0, and white-space-only input reports the column of its last space.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null", "invalid type: null, expected struct AssignmentPolicy at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct AssignmentPolicy at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[false,false,false,false,false,false,false,false,false,false]", "trailing characters at line 1 column 56"},
      {"[false,false,false,false,false,false,false,false,false,]", "trailing comma at line 1 column 56"},
      {"[true,]", "trailing comma at line 1 column 7"},
      {R"({"allow_dictation":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"allow_dictation":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 25"},
      {R"({"allow_dictation":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"allow_dictation":tru})", "expected ident at line 1 column 23"},
      {R"({"export_allowed":true,"export_allowed" :tru})", "duplicate field `export_allowed` at line 1 column 40"},
      {R"({"export_allowed":true,})", "trailing comma at line 1 column 24"},
      {R"({"export_allowed":true} x)", "trailing characters at line 1 column 25"},
      {R"({"export_allowed" true})", "expected `:` at line 1 column 19"},
      {R"({"export_allowed":true)", "EOF while parsing an object at line 1 column 22"},
      {"{\n  \"require_lockdown\": 5\n}", "invalid type: integer `5`, expected a boolean at line 2 column 23"},
  };
  // Both readers must give the same message for every case. With ten false values, "[" plus nine
  // "false," fill columns 1 to 55, so the tenth value, one beyond the nine fields, fails at column
  // 56. The duplicate key is reported at column 40, just after the second key and before the
  // malformed tru is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(json::read_bytes<AssignmentPolicy>(c.input)), c.expected);
    EXPECT_EQ(outcome(json::read_text<AssignmentPolicy>(c.input)), c.expected);
  }
}

TEST(PolicyReaders, EditorAndBrowserErrors) {
  // font_size is a u16: 0 and 65535 pass, while 65536 and -1 fail with the value named. A number
  // with a fraction or exponent is a floating point even when whole, so 1e2 is reported as 100.0.
  // 012 fails at column 15, its second digit. The five-element array fails at column 19 because
  // EditorPolicy has four fields.
  const ErrorCase editor[] = {
      {R"({"font_size":65535})", "OK"},
      {R"({"font_size":0})", "OK"},
      {R"({"font_size":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 18"},
      {R"({"font_size":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {R"({"font_size":12.0})", "invalid type: floating point `12.0`, expected u16 at line 1 column 17"},
      {R"({"font_size":1e2})", "invalid type: floating point `100.0`, expected u16 at line 1 column 16"},
      {R"({"font_size":"12"})", "invalid type: string \"12\", expected u16 at line 1 column 17"},
      {R"({"font_size":012})", "invalid number at line 1 column 15"},
      {R"({"font_family":null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"(["a",12,"b",false,1])", "trailing characters at line 1 column 19"},
      {"true", "invalid type: boolean `true`, expected struct EditorPolicy at line 1 column 4"},
  };
  for (const auto& c : editor) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(json::read_bytes<EditorPolicy>(c.input)), c.expected);
  }
  // Scalar type errors point at the value's last character, but the map given for allowed_domains
  // is reported at column 19, the colon before its brace. In ["a" "b"] the second string starts at
  // column 25, where a separator was needed.
  const ErrorCase browser[] = {
      {R"({"mode":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"allowed_domains":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"allowed_domains":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"allowed_domains":["a",]})", "trailing comma at line 1 column 25"},
      {R"({"allowed_domains":["a" "b"]})", "expected `,` or `]` at line 1 column 25"},
      {R"({"allowed_domains":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {"12", "invalid type: integer `12`, expected struct BrowserPolicy at line 1 column 2"},
  };
  for (const auto& c : browser) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(json::read_text<BrowserPolicy>(c.input)), c.expected);
  }
}

TEST(PolicyReaders, BytesInputChecksUtf8OnlyInTextsItReads) {
  // The home_url value holds a byte sequence that is not valid UTF-8.
  const std::string bad = "{\"home_url\":\"\xC3\x28\"}";
  // rfind at position 0 tests only for the message prefix, so the column is not pinned; on failure
  // the streamed text shows the full outcome.
  EXPECT_EQ(outcome(json::read_bytes<BrowserPolicy>(bad)).rfind("invalid unicode code point at line 1 column ", 0), 0u)
      << outcome(json::read_bytes<BrowserPolicy>(bad));
  // read_text accepts the same input, so UTF-8 checking of string contents is done only by the
  // byte reader.
  EXPECT_EQ(outcome(json::read_text<BrowserPolicy>(bad)), "OK");
  // Skipped values are not decoded.
  EXPECT_EQ(outcome(json::read_bytes<BrowserPolicy>("{\"other\":\"\xC3\x28\"}")), "OK");
}

}  // namespace
}  // namespace pw::records
