// Small helpers shared by tests: a throw-away folder, a private home with the program's folders in
// it, and a scoped environment variable.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_paths.h"
#include "base/debug_log.h"

namespace pw::test {

// A new folder under /tmp, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "pw-test-XXXXXX").string();
    if (::mkdtemp(name.data())) path_ = name;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have closed the folder to check a refusal; open it again so it can be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A private home for one test: a throw-away folder and the program's folders inside it
// (AppPaths::under). The debug log writes to the folder's application data while it lives.
class TempHome {
 public:
  TempHome() : paths_(AppPaths::under(dir_.path())) { configure_debug_log(app_dir() / "logs"); }
  ~TempHome() { configure_debug_log(std::nullopt); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  const AppPaths& paths() const { return paths_; }
  std::filesystem::path app_dir() const { return *paths_.app_data; }
  std::filesystem::path key_folder() const { return *paths_.key_folder; }
  std::filesystem::path debug_log_file() const { return app_dir() / "logs" / "student-debug.log"; }

 private:
  TempDir dir_;
  AppPaths paths_;
};

// Sets (or clears) an environment variable and gives it back its old value when the test ends, so
// tests in one program never see each other's settings.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) { set(value); }
  ~ScopedEnv() { restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }
  void unset() const { ::unsetenv(name_); }
  void restore() const {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// TZ for the test, given back when the test ends; the C library reads it again both times.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) : tz_("TZ", zone) { ::tzset(); }
  ~ScopedTimeZone() {
    tz_.restore();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  ScopedEnv tz_;
};

}  // namespace pw::test
