/*
 * Tests of the debug log. The fixture points the process-wide log at a folder path that does not
 * exist yet and clears that setting afterwards, so each test starts from nothing and leaves later
 * tests writing to standard error only. The tests check the file's lines against a timestamp
 * pattern, the standard-error copy and its prefix, a plain file standing where the folder should
 * be, the line layout, and how debug_quoted escapes text.
 */
#include "base/debug_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/fs.h"
#include "base/test_support.h"

namespace pw {
namespace {

class DebugLogTest : public ::testing::Test {
 protected:
  // None of "new/app/logs" exists yet, so the first line written must create every folder on the
  // way.
  DebugLogTest() { configure_debug_log(root_ / "new" / "app" / "logs"); }
  ~DebugLogTest() override { configure_debug_log(std::nullopt); }
  std::filesystem::path log() const { return root_ / "new" / "app" / "logs" / "student-debug.log"; }
  test::TempDir tmp_;
  // tmp_ is declared first, so it is built before this reference binds to its path and before the
  // constructor body uses root_.
  const std::filesystem::path& root_ = tmp_.path();
};

TEST_F(DebugLogTest, CreatesFoldersAndAppendsLinesAndStderrCopy) {
  testing::internal::CaptureStderr();
  student_debug_log("run_event.exit", "code=0");
  student_debug_log("window_event.focused");
  student_debug_log("frontend.note", "two\nlines");
  std::string err = testing::internal::GetCapturedStderr();

  auto text = read_file(log());
  ASSERT_TRUE(text) << text.error();
  // The fraction may have 3, 6 or 9 digits or none. The details "two\nlines" go into the file raw,
  // so the pattern expects the line break as written.
  const std::string ts = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)";
  std::regex expected(ts + " run_event.exit code=0\n" + ts + " window_event.focused \n" + ts + " frontend.note two\nlines\n");
  EXPECT_TRUE(std::regex_match(*text, expected)) << *text;
  // A match at position 0 means the captured text begins with the prefix.
  EXPECT_EQ(err.rfind("[student-debug] ", 0), 0u);
  EXPECT_NE(err.find(" window_event.focused \n"), std::string::npos);
}

TEST_F(DebugLogTest, PlainFileNamedLogsLeavesStderrCopyOnly) {
  std::filesystem::create_directories(root_ / "new" / "app");
  // Opening a plain file as a folder fails with ENOTDIR, and it is not a link, so the append
  // fails. The line still reaches standard error, and the file keeps its bytes.
  ASSERT_TRUE(write_file_atomic(root_ / "new" / "app" / "logs", "not a folder"));
  testing::internal::CaptureStderr();
  student_debug_log("load_assignment.start", "id=1");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("load_assignment.start id=1"), std::string::npos);
  EXPECT_EQ(*read_file(root_ / "new" / "app" / "logs"), "not a folder");
}

TEST(DebugLog, WithoutAFolderOnlyStandardError) {
  test::TempDir tmp;
  configure_debug_log(std::nullopt);
  testing::internal::CaptureStderr();
  student_debug_log("run_event.ready");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(" run_event.ready \n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(DebugLogLine, Layout) {
  // Empty details still leave the blank after the event.
  EXPECT_EQ(debug_log_line("2024-05-01T08:00:00+00:00", "a.b", ""), "2024-05-01T08:00:00+00:00 a.b \n");
}

}  // namespace

TEST(DebugQuoted, EscapesQuotesAndControls) {
  EXPECT_EQ(debug_quoted("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u{1}\"");
}

// Every control character (C0, DEL, C1), the line and paragraph separators, spaces other than the
// ASCII one and format characters come out escaped, so a window title can neither break a log line
// nor hide a character in it; printable text stays as it is, and bytes that are no UTF-8 character
// are copied as they came.
TEST(DebugQuoted, EscapesEveryControlAndSeparatorAndKeepsTheRest) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"\0"sv, "\\0"},
      {"\r\n\t", "\\r\\n\\t"},
      {"\x01\x1b\x1f", "\\u{1}\\u{1b}\\u{1f}"},
      {"\x7f", "\\u{7f}"},
      {"\xc2\x80", "\\u{80}"},
      {"a\xc2\x85" "b", "a\\u{85}b"},
      {"\xc2\x9b", "\\u{9b}"},
      {"\xc2\x9f", "\\u{9f}"},
      {"\xe2\x80\xa8", "\\u{2028}"},
      {"\xe2\x80\xa9", "\\u{2029}"},
      {" ~", " ~"},
      {"\xc2\xa0", "\\u{a0}"},
      {"a\xe2\x80\x8d" "b", "a\\u{200d}b"},
      {"W\xc3\xb6rter \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "W\xc3\xb6rter \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"\x85", "\x85"},
      {"\xc2", "\xc2"},
      {"\xe2\x80", "\xe2\x80"},
      {"\xc0\x80", "\xc0\x80"},
      {"\xed\xa0\x80", "\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quoted(c.text), "\"" + std::string(c.want) + "\"") << debug_quoted(c.text);
  }
}

}  // namespace pw
