#include "platform/windows/tools.h"

#include <gtest/gtest.h>

#include <string>

#include "base/test_support.h"

namespace pw::platform::win32 {
namespace {

// The helper folder is the package's libexec folder under the prefix of the program's folder: the
// same rule installed, in a folder a package was unpacked into and in the build tree.
TEST(HelperFolder, LiesUnderThePrefixOfTheProgramsFolder) {
  struct Case {
    const char* executable;
    const char* folder;  // nullptr: refused
  };
  const Case cases[] = {
      {"/usr/bin/quillbox", "/usr/libexec/penwright-edu"},
      {"/usr/local/bin/quillbox", "/usr/local/libexec/penwright-edu"},
      {"/tmp/unpacked/usr/bin/quillbox", "/tmp/unpacked/usr/libexec/penwright-edu"},
      {"/work/build/bin/quillbox", "/work/build/libexec/penwright-edu"},
      {"/work/build/tests/lockdown_tests", "/work/build/libexec/penwright-edu"},
      {"/opt/p/bin/../bin/quillbox", "/opt/p/libexec/penwright-edu"},
      {"/quillbox", "/libexec/penwright-edu"},
      {"quillbox", nullptr},
      {"bin/quillbox", nullptr},
      {"", nullptr},
      {"/usr/bin/", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::filesystem::path> folder = helper_folder_of(c.executable);
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << c.executable << ": " << folder.error();
      EXPECT_EQ(folder->string(), c.folder) << c.executable;
    } else {
      EXPECT_FALSE(folder.ok()) << c.executable << " gave " << folder->string();
    }
  }
}

// This test program stands in the build tree as the installed program stands in its prefix, and
// finds the tools of this build by the same rule.
TEST(HelperFolder, TheRunningProgramFindsTheBuildsTools) {
  Result<std::filesystem::path> exe = own_executable();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "win32_tests");

  Result<WindowsTools> tools = WindowsTools::installed();
  ASSERT_TRUE(tools.ok()) << tools.error();
  // The build folder's name may pass through a link; the kernel's name of the program does not.
  const std::filesystem::path built = std::filesystem::weakly_canonical(pw::test::built_file(PW_BUILT_HELPER_FOLDER));
  EXPECT_EQ(tools->reg, built / "reg");
  EXPECT_EQ(tools->taskkill, built / "taskkill");
  EXPECT_TRUE(std::filesystem::is_regular_file(tools->reg));
  EXPECT_TRUE(std::filesystem::is_regular_file(tools->taskkill));
}

}  // namespace
}  // namespace pw::platform::win32
