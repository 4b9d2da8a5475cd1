/*
 * Resolves per-user folders on Linux in place of Windows known folders. XDG variables are read
 * first, then HOME, then the password database entry. Downloads may also come from the user's
 * user-dirs.dirs file. private_temp_dir creates a per-user folder under /tmp and accepts it only
 * after checking that it is a directory owned by this user with no group or other permissions.
 */
#include "platform/windows/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace pw::platform {

namespace {

// An unset variable and an empty one both give "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A non-empty HOME wins. Otherwise the home entry of the password record for the real uid is used,
// with a 4096-byte buffer. An error is returned when neither gives a non-empty path.
Result<std::filesystem::path> home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return std::filesystem::path(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return error("the user's home folder cannot be found");
}

// XDG base folders must be absolute; a relative value is ignored, as the XDG rules say.
Result<std::filesystem::path> xdg(const char* var, const char* fallback_below_home) {
  std::string v = env(var);
  // Only an absolute value counts. For example, "relative/ignored" falls back to home plus the
  // default.
  if (!v.empty() && v[0] == '/') return std::filesystem::path(v);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback_below_home;
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs when present ("$HOME/Downloads" form).
std::optional<std::filesystem::path> user_download_dir(const std::filesystem::path& home) {
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // Only lines that start with the exact key and end with a quote are used. Spaced or commented
    // lines are skipped, and an unreadable file yields nothing.
    if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME/Downloads" skips 6 characters and gives home / "Downloads". A bare "$HOME" skips 5
    // and gives home / "".
    if (value.rfind("$HOME", 0) == 0) return home / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
    // The first usable line wins. Relative values are skipped and later lines are still read.
    if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::LocalAppData: return xdg("XDG_DATA_HOME", ".local/share");
    case KnownFolder::RoamingAppData: return xdg("XDG_CONFIG_HOME", ".config");
    case KnownFolder::Downloads: {
      auto home = home_dir();
      if (!home) return home;
      if (auto d = user_download_dir(*home)) return *d;
      return *home / "Downloads";
    }
  }
  // Reached only for a value outside the enum's three cases.
  return error("unknown folder");
}

Result<std::filesystem::path> private_temp_dir(const std::string& base) {
  // For example, base "pw" with uid 1000 gives /tmp/pw-1000.
  std::filesystem::path dir = "/tmp/" + base + "-" + std::to_string(getuid());
  // An existing name is accepted here and judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return error("cannot create private folder " + dir.string() + ": " + std::strerror(errno));
  // Another user may have created the name first: only a real folder of ours, closed to others, will do.
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // below.
  if (::lstat(dir.c_str(), &st) != 0) return error("cannot inspect private folder " + dir.string() + ": " + std::strerror(errno));
  // Mask 077 rejects any group or other permission bit.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return error("folder " + dir.string() + " is not a private folder of this user");
  return dir;
}

}  // namespace pw::platform
