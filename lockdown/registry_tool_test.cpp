/*
 * Runs RegistryTool against a ScriptedRunner that records each call and answers with a chosen exit
 * status and output. The tests check how query output is parsed, the argument lists, the tool path
 * and launch flags of each run, and the error texts for failed runs.
 */
#include "lockdown/registry_tool.h"

#include <gtest/gtest.h>

#include "lockdown/scripted_runner.h"

namespace pw::lockdown {
namespace {

using test_support::exited;
using test_support::ScriptedRunner;
using Kind = DwordQuery::Kind;

constexpr const char* kKey = "HKCU\\Software\\Microsoft\\GameBar";

// This matches the layout the parser skips over: a blank line, a one-token line naming the full
// key, the value line, and a trailing blank line, all with CRLF endings.
std::string reg_output(const std::string& value_line) {
  return "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\GameBar\r\n" + value_line + "\r\n\r\n";
}

TEST(RegQueryDword, ReadsTheFirstMatchingLine) {
  struct Case {
    const char* name;
    std::string output;
    DwordQuery want;
  };
  // Each case names its output and the DwordQuery expected from it. A line whose name or type
  // doesn't match is passed over, but a matching line with an unreadable value stops the search
  // with Unknown, as "later lines ignored" shows.
  const Case cases[] = {
      {"zero", reg_output("    VKMToggleGameBar    REG_DWORD    0x0"), {Kind::Dword, 0}},
      {"lower-case name and type", reg_output("    vkmtogglegamebar    reg_dword    0x0"), {Kind::Dword, 0}},
      {"tabs and runs of blanks", reg_output("\tVKMToggleGameBar \t REG_DWORD\t\t0x1"), {Kind::Dword, 1}},
      {"upper-case hex prefix", reg_output("    VKMToggleGameBar    REG_DWORD    0X1F"), {Kind::Dword, 31}},
      {"plus sign", reg_output("    VKMToggleGameBar    REG_DWORD    +7"), {Kind::Dword, 7}},
      {"largest", reg_output("    VKMToggleGameBar    REG_DWORD    0xffffffff"), {Kind::Dword, 0xffffffffu}},
      {"decimal", reg_output("    VKMToggleGameBar    REG_DWORD    4294967295"), {Kind::Dword, 0xffffffffu}},
      {"later tokens ignored", reg_output("    VKMToggleGameBar    REG_DWORD    0x2 (2)"), {Kind::Dword, 2}},
      {"hex prefix alone", reg_output("    VKMToggleGameBar    REG_DWORD    0x"), {Kind::Unknown, 0}},
      {"minus", reg_output("    VKMToggleGameBar    REG_DWORD    -1"), {Kind::Unknown, 0}},
      {"decimal above 32 bits", reg_output("    VKMToggleGameBar    REG_DWORD    4294967296"), {Kind::Unknown, 0}},
      {"hex above 32 bits", reg_output("    VKMToggleGameBar    REG_DWORD    0x100000000"), {Kind::Unknown, 0}},
      {"not a digit", reg_output("    VKMToggleGameBar    REG_DWORD    0x1g"), {Kind::Unknown, 0}},
      {"another type", reg_output("    VKMToggleGameBar    REG_SZ    1"), {Kind::Unknown, 0}},
      {"another name", reg_output("    VKMToggleGameBarX    REG_DWORD    0x1"), {Kind::Unknown, 0}},
      {"later lines ignored",
       reg_output("    VKMToggleGameBar    REG_DWORD    zz\r\n    VKMToggleGameBar    REG_DWORD    0x1"), {Kind::Unknown, 0}},
      {"first of two", reg_output("    VKMToggleGameBar    REG_DWORD    0x3\r\n    VKMToggleGameBar    REG_DWORD    0x1"),
       {Kind::Dword, 3}},
      {"invalid UTF-8 elsewhere", "\xff\xfe\r\n    VKMToggleGameBar    REG_DWORD    0x4\r\n", {Kind::Dword, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every run of this case answers exit 0 with the case's output, so a name that is never found
    // gives Unknown rather than Absent.
    ScriptedRunner runner([&](const test_support::Run&) { return exited(0, c.output); });
    // The tools directory is "/opt/tools", so reg is expected at "/opt/tools/reg".
    RegistryTool tool(runner, platform::win32::WindowsTools::in("/opt/tools"));
    auto q = tool.query_dword(kKey, "VKMToggleGameBar");
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, c.want);
    // reg_query_dword starts reg a second time. runs[0] below therefore checks the run made by
    // query_dword.
    auto v = tool.reg_query_dword(kKey, "VKMToggleGameBar");
    ASSERT_TRUE(v.ok());
    // Only a Dword kind yields a number. Every other kind is expected as nullopt.
    EXPECT_EQ(*v, c.want.kind == Kind::Dword ? std::optional<std::uint32_t>(c.want.value) : std::nullopt);
    auto runs = runner.runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].program, "/opt/tools/reg");
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"query", kKey, "/v", "VKMToggleGameBar"}));
    EXPECT_EQ(runs[0].flags, platform::win32::CREATE_NO_WINDOW);
    EXPECT_TRUE(runs[0].capture);
  }
}

TEST(RegQueryDword, MissingValueIsAbsentAndAToolThatCannotRunIsAnError) {
  // Exit 1 stands for the tool reporting a missing value, which is Absent and not an error.
  ScriptedRunner missing([](const test_support::Run&) { return exited(1); });
  RegistryTool tool(missing, platform::win32::WindowsTools::in("/opt/tools"));
  auto q = tool.query_dword(kKey, "VKMToggleGameBar");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->kind, Kind::Absent);

  // When the runner itself fails, its error text must reach the caller unchanged.
  ScriptedRunner broken([](const test_support::Run&) -> Result<platform::win32::ProcessOutput> {
    return error("No such file or directory (os error 2)");
  });
  RegistryTool broken_tool(broken, platform::win32::WindowsTools::in("/opt/tools"));
  auto e = broken_tool.reg_query_dword(kKey, "VKMToggleGameBar");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "No such file or directory (os error 2)");
}

TEST(RegAddAndDelete, ArgumentsAndExitStatusTexts) {
  int code = 0;
  // code is captured by reference, so setting it to 1 further down changes the answers to every
  // later run.
  ScriptedRunner runner([&](const test_support::Run&) { return exited(code); });
  RegistryTool tool(runner, platform::win32::WindowsTools::in("/opt/tools"));
  EXPECT_TRUE(tool.reg_add_dword(kKey, "VKMToggleGameBar", 0).ok());
  EXPECT_TRUE(tool.reg_add_dword(kKey, "VKMToggleGameBar", 4294967295u).ok());
  EXPECT_TRUE(tool.reg_delete_value(kKey, "VKMToggleGameBar").ok());
  auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"add", kKey, "/v", "VKMToggleGameBar", "/t", "REG_DWORD", "/d", "0", "/f"}));
  // args[7] is the /d operand, which holds the largest DWORD written in decimal.
  EXPECT_EQ(runs[1].args[7], "4294967295");
  EXPECT_EQ(runs[2].args, (std::vector<std::string>{"delete", kKey, "/v", "VKMToggleGameBar", "/f"}));
  // What the tool prints never goes to the program's own terminal.
  EXPECT_TRUE(runs[0].capture);

  code = 1;
  EXPECT_EQ(tool.reg_add_dword(kKey, "X", 1).error(), "reg add exited with exit code: 1");
  EXPECT_EQ(tool.reg_delete_value(kKey, "X").error(), "reg delete exited with exit code: 1");
  EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
  EXPECT_TRUE(runner.runs().back().capture);
}

TEST(ToolWords, EveryLineTrimmedStandardOutputFirst) {
  // Covers blank lines at either end, a bare "\n" line ending and "  three " trimmed to "three".
  platform::win32::ProcessOutput run{1, "\r\nSUCCESS: one.\r\n\r\n", "ERROR: two.\r\n  three \n"};
  EXPECT_EQ(tool_words(run), "SUCCESS: one. / ERROR: two. / three");
  EXPECT_EQ(tool_words(platform::win32::ProcessOutput{0, "", ""}), "");
}

TEST(Taskkill, EveryRunIsCaptured) {
  // 128 is the status taskkill_image does not log, and it is still returned as the result.
  ScriptedRunner runner([](const test_support::Run&) { return exited(128, "ERROR: The process \"GameBar.exe\" not found."); });
  RegistryTool tool(runner, platform::win32::WindowsTools::in("/opt/tools"));
  auto code = tool.taskkill_image("GameBar.exe");
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 128);
  EXPECT_TRUE(runner.runs().at(0).capture);
}

}  // namespace
}  // namespace pw::lockdown
