#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/app_dirs.h"
#include "base/debug_log.h"

namespace pw {

namespace {

Status write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) return error(os_error_text(EIO));
    done += static_cast<size_t>(n);
  }
  return ok();
}

Result<std::string> read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::atomic<FolderSyncHook> folder_sync_hook{nullptr};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// The errno of syncing the folder, 0 when it is synced.
int sync_folder_errno(const std::filesystem::path& folder) {
  if (FolderSyncHook hook = folder_sync_hook.load()) {
    if (int e = hook(folder)) return e;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// Where RENAME_NOREPLACE is not offered: a hard link fails on a taken name just the same.
int link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    // The file stays where it was, once: a second name would be moved again by the next caller.
    const int e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

// Once the rename or link returned, the change is made; a folder that then fails to sync only
// leaves it less durable. That is logged and the change counts as done: a caller told it failed
// would make it again (a save would append its history twice).
void sync_folder_after_change(const std::filesystem::path& folder) {
  if (Status st = sync_folder(folder); !st) {
    student_debug_log("fs.folder_sync_failed", "folder=" + debug_quoted(folder.string()) + " reason=" + debug_quoted(st.error()));
  }
}

// The temporary name beside path: its name, cut so the suffix still fits the name limit.
std::string temporary_name_template(const std::filesystem::path& path) {
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  const std::string name = path.filename().string();
  const std::string stem(utf8_prefix(name, kMaxFileNameBytes - kSuffix.size()));
  return (path.parent_path() / (stem + std::string(kSuffix))).string();
}

// Writes data, flushed to disk, to a new temporary file beside path; answers its name.
Result<std::string> write_temporary_beside(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  std::string name = temporary_name_template(path);
  int fd = ::mkstemp(name.data());
  if (fd < 0) return error(os_error_text(errno));
  Status st = write_all(fd, data);
  if (st && ::fchmod(fd, mode) != 0) st = error(os_error_text(errno));
  if (st && ::fsync(fd) != 0) st = error(os_error_text(errno));
  if (::close(fd) != 0 && st) st = error(os_error_text(errno));
  if (!st) {
    ::unlink(name.c_str());
    return std::move(st).take_error();
  }
  return name;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  auto tmp = write_temporary_beside(path, data, mode);
  if (!tmp) return std::move(tmp).take_error();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    Status st = error(os_error_text(errno));
    ::unlink(tmp->c_str());
    return st;
  }
  sync_folder_after_change(folder_of(path));
  return ok();
}

Status append_to_file(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return error(os_error_text(errno));
  Status st = write_all(fd, data);
  ::close(fd);
  return st;
}

Status create_new_file(const std::filesystem::path& path, std::string_view data, unsigned mode, bool* exists) {
  if (exists) *exists = false;
  // Written whole under a temporary name, then linked into place: link() fails when the name
  // exists, and a reader never sees a half-written file.
  auto tmp = write_temporary_beside(path, data, mode);
  if (!tmp) return std::move(tmp).take_error();
  const int linked = ::link(tmp->c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(tmp->c_str());
  if (linked != 0) {
    if (linked == EEXIST && exists) *exists = true;
    return error(os_error_text(linked));
  }
  sync_folder_after_change(folder_of(path));
  return ok();
}

Status move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, bool* exists) {
  if (exists) *exists = false;
  int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (moved == EINVAL || moved == ENOSYS) moved = link_then_unlink(from, to);
  if (moved != 0) {
    if (moved == EEXIST && exists) *exists = true;
    return error(os_error_text(moved));
  }
  sync_folder_after_change(folder_of(to));
  if (folder_of(from) != folder_of(to)) sync_folder_after_change(folder_of(from));
  return ok();
}

Status sync_folder(const std::filesystem::path& folder) {
  const int e = sync_folder_errno(folder);
  if (e == 0 || e == EINVAL || e == ENOTSUP) return ok();
  return error(os_error_text(e));
}

void set_folder_sync_hook(FolderSyncHook hook) { folder_sync_hook.store(hook); }

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return error(os_error_text(errno));
  }
  auto data = read_fd(fd);
  ::close(fd);
  if (!data) return std::move(data).take_error();
  return std::optional<std::string>(std::move(*data));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto data = read_file_if_exists(path);
  if (!data) return std::move(data).take_error();
  if (!data->has_value()) return error(os_error_text(ENOENT));
  return std::move(**data);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data) return data;
  if (!is_valid_utf8(*data)) return error("stream did not contain valid UTF-8");
  return data;
}

Result<std::optional<std::string>> read_text_file_if_exists(const std::filesystem::path& path) {
  auto data = read_file_if_exists(path);
  if (data && *data && !is_valid_utf8(**data)) return error("stream did not contain valid UTF-8");
  return data;
}

Status create_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return error(os_error_text(ec));
  return ok();
}

}  // namespace pw
