#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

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

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to one byte past the limit, so the caller can tell a file over it; no limit reads everything.
Result<std::string> read_fd(int fd, std::optional<size_t> limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    size_t want = sizeof buf;
    if (limit) {
      if (out.size() > *limit) break;
      want = std::min(want, *limit + 1 - out.size());
    }
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A folder is EISDIR's text, any other entry that is no regular file kNotRegularFile.
Status regular_file_or_error(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return error(std::string(kNotRegularFile));
  return ok();
}

// Makes one folder with exactly kPrivateFolderMode (mkdir only takes bits away: an odd umask such as
// 0277 would leave a folder its owner cannot write). An existing folder, or a link to one, is left as it is.
Status create_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return error(os_error_text(errno));
    return ok();
  }
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return error(os_error_text(ENOTDIR));
  }
  return error(os_error_text(e));
}

// A regular file opened for reading without following a link and without waiting.
Result<int> open_regular_no_follow(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return error(std::string(kNotRegularFile));
  }
  return fd;
}

// Fills buf from the descriptor as far as the file goes; the count read.
Result<size_t> read_up_to(int fd, char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<bool> same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto fa = open_regular_no_follow(a);
  if (!fa) return std::move(fa).take_error();
  const Fd da(*fa);
  auto fb = open_regular_no_follow(b);
  if (!fb) return std::move(fb).take_error();
  const Fd db(*fb);
  static constexpr size_t kPiece = 65536;
  std::string pa(kPiece, '\0'), pb(kPiece, '\0');
  for (;;) {
    auto na = read_up_to(da.get(), pa.data(), kPiece);
    if (!na) return std::move(na).take_error();
    auto nb = read_up_to(db.get(), pb.data(), kPiece);
    if (!nb) return std::move(nb).take_error();
    if (*na != *nb || std::memcmp(pa.data(), pb.data(), *na) != 0) return false;
    if (*na < kPiece) return true;
  }
}

Result<bool> same_link_target(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  const auto ta = std::filesystem::read_symlink(a, ea);
  const auto tb = std::filesystem::read_symlink(b, eb);
  if (ea || eb) return error(os_error_text(ea ? ea : eb));
  return ta == tb;
}

std::atomic<FolderSyncHook> folder_sync_hook{nullptr};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// The errno of syncing the folder, 0 when it is synced. held: the folder already open, or -1.
int sync_folder_errno(const std::filesystem::path& folder, int held = -1) {
  if (FolderSyncHook hook = folder_sync_hook.load()) {
    if (int e = hook(folder)) return e;
  }
  if (held >= 0) return ::fsync(held) == 0 ? 0 : errno;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// EINVAL, ENOTSUP: the file system cannot sync a folder; nothing more to do there.
Status sync_answer(int e) {
  if (e == 0 || e == EINVAL || e == ENOTSUP) return ok();
  return error(os_error_text(e));
}

// Moves an entry to a name that must not exist yet; the errno, 0 when moved. A link is moved as
// a link (neither call follows one).
int move_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Where RENAME_NOREPLACE is not offered: a hard link fails on a taken name just the same.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  if (::unlinkat(from_dir, from, 0) != 0) {
    // The file stays where it was, once: a second name would be moved again by the next caller.
    const int e = errno;
    ::unlinkat(to_dir, to, 0);
    return e;
  }
  return 0;
}

// Once the rename or link returned, the change is made; a folder that then fails to sync only
// leaves it less durable. That is logged and the change counts as done: a caller told it failed
// would make it again (a save would append its history twice).
void sync_folder_after_change(const std::filesystem::path& folder, int held = -1) {
  if (Status st = sync_answer(sync_folder_errno(folder, held)); !st) {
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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  // Made now: given exactly its mode, which the umask may have cut (an odd one would leave the
  // owner unable to append).
  if (fd >= 0 && ::fchmod(fd, mode) != 0) {
    const int e = errno;
    ::close(fd);
    return error(os_error_text(e));
  }
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
  const int moved = move_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  if (moved != 0) {
    if (moved == EEXIST && exists) *exists = true;
    return error(os_error_text(moved));
  }
  sync_folder_after_change(folder_of(to));
  if (folder_of(from) != folder_of(to)) sync_folder_after_change(folder_of(from));
  return ok();
}

Status sync_folder(const std::filesystem::path& folder) { return sync_answer(sync_folder_errno(folder)); }

void set_folder_sync_hook(FolderSyncHook hook) { folder_sync_hook.store(hook); }

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  // Looked at before it is opened: opening a device can act on it, and a FIFO would wait for a
  // writer for ever (hence also the non-blocking open, should the entry change in between).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return error(os_error_text(errno));
  }
  if (Status kind = regular_file_or_error(st); !kind) return std::move(kind).take_error();
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return error(os_error_text(errno));
  }
  if (::fstat(fd.get(), &st) != 0) return error(os_error_text(errno));
  if (Status kind = regular_file_or_error(st); !kind) return std::move(kind).take_error();
  auto data = read_fd(fd.get(), std::nullopt);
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
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return ok();
  std::filesystem::path so_far;
  for (const auto& part : path) {
    so_far /= part;
    if (Status st = create_private_folder(so_far); !st) return st;
  }
  return ok();
}

Result<BoundedRead> read_regular_file_bounded(const std::filesystem::path& path, size_t max_bytes) {
  using Found = BoundedRead::Found;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return BoundedRead{};
    return error(os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return BoundedRead{Found::NotRegular, {}};
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return BoundedRead{Found::TooLarge, {}};
  // The entry may have changed since the look: the descriptor is what counts.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return BoundedRead{};
    if (errno == ELOOP) return BoundedRead{Found::NotRegular, {}};
    return error(os_error_text(errno));
  }
  if (::fstat(fd.get(), &st) != 0) return error(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return BoundedRead{Found::NotRegular, {}};
  auto data = read_fd(fd.get(), max_bytes);
  if (!data) return std::move(data).take_error();
  if (data->size() > max_bytes) return BoundedRead{Found::TooLarge, {}};
  return BoundedRead{Found::Bytes, std::move(*data)};
}

Result<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return error(os_error_text(errno));
  if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
  switch (sa.st_mode & S_IFMT) {
    case S_IFREG: return same_file_bytes(a, b);
    case S_IFLNK: return same_link_target(a, b);
    case S_IFCHR:
    case S_IFBLK: return sa.st_rdev == sb.st_rdev;
    case S_IFIFO:
    case S_IFSOCK: return true;  // they hold no bytes of their own
    default: return false;
  }
}

Result<HeldFolder> HeldFolder::open_or_make(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) {
    if (::chmod(path.c_str(), kPrivateFolderMode) != 0) return error(os_error_text(errno));
  } else if (errno != EEXIST) {
    return error(os_error_text(errno));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // With O_DIRECTORY a link at the name is reported as ENOTDIR (ELOOP without it).
    struct stat st {};
    if (e == ELOOP || (e == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return error(std::string(kFolderIsALink));
    }
    return error(os_error_text(e));
  }
  return HeldFolder(path, fd);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<struct stat>> HeldFolder::look(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return error(os_error_text(errno));
}

Status HeldFolder::move_in(const std::filesystem::path& from, const std::string& name, bool* exists) const {
  if (exists) *exists = false;
  const int moved = move_no_replace_at(AT_FDCWD, from.c_str(), fd_, name.c_str());
  if (moved != 0) {
    if (moved == EEXIST && exists) *exists = true;
    return error(os_error_text(moved));
  }
  sync_folder_after_change(path_, fd_);
  sync_folder_after_change(folder_of(from));
  return ok();
}

Status HeldFolder::move_out(const std::string& name, const std::filesystem::path& to, bool* exists) const {
  if (exists) *exists = false;
  const int moved = move_no_replace_at(fd_, name.c_str(), AT_FDCWD, to.c_str());
  if (moved != 0) {
    if (moved == EEXIST && exists) *exists = true;
    return error(os_error_text(moved));
  }
  sync_folder_after_change(folder_of(to));
  sync_folder_after_change(path_, fd_);
  return ok();
}

Status HeldFolder::rename_within(const std::string& from, const std::string& to, bool* exists) const {
  if (exists) *exists = false;
  const int moved = move_no_replace_at(fd_, from.c_str(), fd_, to.c_str());
  if (moved != 0) {
    if (moved == EEXIST && exists) *exists = true;
    return error(os_error_text(moved));
  }
  sync_folder_after_change(path_, fd_);
  return ok();
}

Status HeldFolder::remove(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return error(os_error_text(errno));
  sync_folder_after_change(path_, fd_);
  return ok();
}

}  // namespace pw
