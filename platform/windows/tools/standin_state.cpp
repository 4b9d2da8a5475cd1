/*
 * Keeps the state shared by the reg and taskkill programs in the application data folder's
 * "windows-standin" folder. StateLock takes an exclusive flock on a ".lock" file there, and
 * callers hold it across each read and write. The registry is a tab-separated text file, the
 * process list has one image per line, and both are rewritten whole and atomically. Key and name
 * comparison ignores ASCII case, and hive names are folded to their abbreviations.
 */
#include "platform/windows/tools/standin_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fs.h"
#include "platform/windows/resolve_app_paths.h"

namespace pw::platform::standin {

namespace {

// Only ASCII letters fold, so other bytes must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

const std::pair<std::string_view, std::string_view> kHives[] = {
    {"HKEY_CURRENT_USER", "HKCU"}, {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"}, {"HKEY_CURRENT_CONFIG", "HKCC"}};

// getline drops a trailing empty field: "k\tn\tREG_SZ\t" yields three fields, not four.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) out.push_back(part);
  return out;
}

}  // namespace

// Fails only when no application data folder can be resolved.
Result<std::filesystem::path> standin_folder() {
  AppPaths paths = resolve_app_paths();
  if (!paths.app_data) return error(paths.app_data.error());
  return *paths.app_data / kStandinFolderName;
}

Result<StateLock> StateLock::take(const std::filesystem::path& folder) {
  auto own = open_own_folder(folder);
  if (!own) return std::move(own).take_error();
  if (own->replaced) {
    student_debug_log("standin_tool.entry_replaced",
                      "path=" + debug_quoted(own->replaced->path.string()) + " " + replaced_entry_detail(*own->replaced));
  }
  // The lock file is the folder's own too: a link at its name is removed, not followed.
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // O_NOFOLLOW makes the open fail at a link with ELOOP. On ELOOP or ENXIO the entry is unlinked
  // and the open tried once more.
  int fd = ::openat(own->fd.get(), ".lock", kFlags, 0600);
  if (fd < 0 && (errno == ELOOP || errno == ENXIO) && ::unlinkat(own->fd.get(), ".lock", 0) == 0) {
    fd = ::openat(own->fd.get(), ".lock", kFlags, 0600);
  }
  if (fd < 0) return error(os_error_text(errno));
  // flock blocks until this process holds the lock alone, retrying on EINTR. On any other failure
  // the descriptor is closed before the error returns.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return error(os_error_text(e));
    }
  }
  return StateLock(fd);
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Lowercases the key, then abbreviates a written-out hive: "HKEY_CURRENT_USER\Software" gives
// "hkcu\software". The hive must be the whole key or followed by a backslash, so "HKEY_USERSX" is
// left as it is.
std::string canonical_key(std::string_view key) {
  std::string k = lower_ascii(key);
  for (const auto& [full, abbrev] : kHives) {
    std::string f = lower_ascii(full);
    if (k == f || k.starts_with(f + "\\")) return lower_ascii(abbrev) + k.substr(f.size());
  }
  while (k.ends_with('\\')) k.pop_back();
  return k;
}

bool same_key(std::string_view a, std::string_view b) { return canonical_key(a) == canonical_key(b); }
bool same_name(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// The part before the first backslash is looked up as either spelling: "hkcu\Software" gives
// "HKEY_CURRENT_USER\Software". An unknown hive returns the key unchanged.
std::string full_key_name(std::string_view key) {
  size_t slash = key.find('\\');
  std::string_view hive = key.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : key.substr(slash);
  for (const auto& [full, abbrev] : kHives) {
    if (same_name(hive, abbrev) || same_name(hive, full)) return std::string(full) + std::string(rest);
  }
  return std::string(key);
}

Result<std::vector<RegistryValue>> read_registry(const std::filesystem::path& folder) {
  auto text = read_file_if_exists(folder / "registry.tsv");
  if (!text) return std::move(text).take_error();
  std::vector<RegistryValue> out;
  // A missing file is an empty registry, not an error.
  if (!*text) return out;
  std::istringstream in(**text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto f = split_tabs(line);
    // A value with empty data loses its last field to getline, so three fields are padded to four.
    // Any other count is reported as damage.
    if (f.size() == 3) f.emplace_back();
    if (f.size() != 4) return error("registry file is damaged: " + line);
    out.push_back(RegistryValue{f[0], f[1], f[2], f[3]});
  }
  return out;
}

Status write_registry(const std::filesystem::path& folder, const std::vector<RegistryValue>& values) {
  std::string text;
  for (const auto& v : values) text += v.key + '\t' + v.name + '\t' + v.type + '\t' + v.data + '\n';
  // The atomic write with mode 0600 means a reader sees either the old file or the new one.
  return write_file_atomic(folder / "registry.tsv", text, 0600);
}

Result<std::vector<std::string>> read_processes(const std::filesystem::path& folder) {
  auto text = read_file_if_exists(folder / "processes.txt");
  if (!text) return std::move(text).take_error();
  std::vector<std::string> out;
  if (!*text) return out;
  std::istringstream in(**text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

Status write_processes(const std::filesystem::path& folder, const std::vector<std::string>& images) {
  std::string text;
  for (const auto& i : images) text += i + '\n';
  return write_file_atomic(folder / "processes.txt", text, 0600);
}

// Arguments are joined by single blanks, so an argument containing a blank cannot be told apart in
// the log. A replaced entry at the log's name is reported to the debug log.
Status append_tool_log(const std::filesystem::path& folder, std::string_view tool, const std::vector<std::string>& args) {
  std::string line(tool);
  for (const auto& a : args) line += ' ' + a;
  const std::filesystem::path file = folder / "tool-log.txt";
  auto appended = append_to_file(file, line + '\n', 0600);
  if (!appended) return std::move(appended).take_error();
  if (*appended) {
    student_debug_log("standin_tool.log_entry_replaced",
                      "path=" + debug_quoted((*appended)->path.string()) + " " + replaced_entry_detail(**appended));
  }
  return ok();
}

}  // namespace pw::platform::standin
