#include "base/app_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pw {
namespace {

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDir, EnvironmentVariableVerbatim) {
  EnvGuard g("PENWRIGHT_EDU_APP_DIR");
  setenv("PENWRIGHT_EDU_APP_DIR", "/some/where", 1);
  EXPECT_EQ(app_data_dir()->string(), "/some/where");
  setenv("PENWRIGHT_EDU_APP_DIR", "", 1);
  EXPECT_EQ(app_data_dir()->string(), "");
}

TEST(AppDataDir, XdgDataHomeElseHome) {
  EnvGuard g1("PENWRIGHT_EDU_APP_DIR"), g2("XDG_DATA_HOME"), g3("HOME");
  unsetenv("PENWRIGHT_EDU_APP_DIR");
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(app_data_dir()->string(), "/xdg/data/penwright-edu");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/student", 1);
  EXPECT_EQ(app_data_dir()->string(), "/home/student/.local/share/penwright-edu");
}

TEST(EnsureAppDirs, CreatesTheFourFolders) {
  EnvGuard g("PENWRIGHT_EDU_APP_DIR");
  char tmpl[] = "/tmp/pw-dirs-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  setenv("PENWRIGHT_EDU_APP_DIR", (root / "app").c_str(), 1);
  ASSERT_TRUE(ensure_app_dirs());
  for (const char* sub : {"student/assignments", "student/documents", "live-sessions", "student/classrooms"})
    EXPECT_TRUE(std::filesystem::is_directory(root / "app" / sub)) << sub;
  EXPECT_FALSE(std::filesystem::exists(root / "app" / "logs"));
  std::filesystem::remove_all(root);
}

TEST(OsErrorText, MessageAndNumber) { EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace pw
