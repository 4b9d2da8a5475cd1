/*
 * Checks PosixProcessRunner against a real shell. It checks captured streams, the exit code, and
 * failures reported by run itself.
 */
#include <gtest/gtest.h>

#include "platform/windows/win32.h"

namespace pw::platform::win32 {
namespace {

TEST(PosixProcessRunner, CapturesBothStreamsAndTheExitCode) {
  PosixProcessRunner runner;
  // The shell's CRLF must come back untouched, so captured text is never translated.
  auto run = runner.run("/bin/sh", {"-c", "printf 'out\\r\\n'; printf err >&2; exit 3"}, CREATE_NO_WINDOW, true);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->stdout_text, "out\r\n");
  EXPECT_EQ(run->stderr_text, "err");
}

TEST(PosixProcessRunner, NeverSearchesForAProgram) {
  PosixProcessRunner runner;
  auto bare = runner.run("sh", {"-c", "exit 0"}, 0, false);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "program path is not absolute: sh");
  auto missing = runner.run("/nonexistent/reg", {}, 0, true);
  ASSERT_FALSE(missing.ok());
  // The missing program fails in run with the spawn's error text, not as an exit code.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pw::platform::win32
