#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fd.h"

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

// Makes one folder with exactly kPrivateFolderMode (mkdir only takes bits away: an odd umask such as
// 0277 would leave a folder its owner cannot write). Answers whether it was made: an entry already
// at the name is left as it is.
Result<bool> make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
    if (errno == EEXIST) return false;
    return error(os_error_text(errno));
  }
  if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return error(os_error_text(errno));
  return true;
}

// One folder of a path being made: a folder or a link to one already there is used as it is.
Status create_private_folder(const std::filesystem::path& folder) {
  auto made = make_private_folder(folder);
  if (!made) return std::move(made).take_error();
  if (*made) return ok();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return error(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return error(os_error_text(ENOTDIR));
  return ok();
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

// Two regular files, already seen to be of one size within max_bytes, compared piece by piece. What
// changed meanwhile into something else, or past the bound, differs.
Result<bool> same_file_bytes(EntryAt a, EntryAt b, size_t max_bytes) {
  auto fa = open_regular_file(a.folder, a.name, Links::NoFollow);
  if (!fa) return std::move(fa).take_error();
  auto fb = open_regular_file(b.folder, b.name, Links::NoFollow);
  if (!fb) return std::move(fb).take_error();
  using Found = RegularFile::Found;
  if (fa->found == Found::Absent || fb->found == Found::Absent) return error(os_error_text(ENOENT));
  if (fa->found != Found::Opened || fb->found != Found::Opened) return false;
  if (fa->st.st_size != fb->st.st_size || static_cast<uint64_t>(fa->st.st_size) > max_bytes) return false;
  static constexpr size_t kPiece = 65536;
  std::string pa(kPiece, '\0'), pb(kPiece, '\0');
  for (size_t compared = 0; compared <= max_bytes; compared += kPiece) {
    auto na = read_up_to(fa->fd.get(), pa.data(), kPiece);
    if (!na) return std::move(na).take_error();
    auto nb = read_up_to(fb->fd.get(), pb.data(), kPiece);
    if (!nb) return std::move(nb).take_error();
    if (*na != *nb || std::memcmp(pa.data(), pb.data(), *na) != 0) return false;
    if (*na < kPiece) return true;
  }
  return false;  // grown past the bound while being read
}

// The target of the link, read without following it.
Result<std::string> link_target(EntryAt entry) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(entry.folder, entry.name, target.data(), target.size());
    if (n < 0) return error(os_error_text(errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // cut: try again with room to spare
  }
}

Result<bool> same_link_target(EntryAt a, EntryAt b) {
  auto ta = link_target(a);
  if (!ta) return std::move(ta).take_error();
  auto tb = link_target(b);
  if (!tb) return std::move(tb).take_error();
  return *ta == *tb;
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
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// EINVAL, ENOTSUP: the file system cannot sync a folder; nothing more to do there.
Status sync_answer(int e) {
  if (e == 0 || e == EINVAL || e == ENOTSUP) return ok();
  return error(os_error_text(e));
}

// Moves an entry to a name that must not exist yet; a taken name is EEXIST's text, and *exists set.
// A link is moved as a link (neither call follows one).
Status move_no_replace_at(int from_dir, const char* from, int to_dir, const char* to, bool* exists) {
  if (exists) *exists = false;
  const auto failed = [&](int e) -> Status {
    if (e == EEXIST && exists) *exists = true;
    return error(os_error_text(e));
  };
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return ok();
  if (errno != EINVAL && errno != ENOSYS) return failed(errno);
  // Where RENAME_NOREPLACE is not offered: a hard link fails on a taken name just the same.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return failed(errno);
  if (::unlinkat(from_dir, from, 0) != 0) {
    // The file stays where it was, once: a second name would be moved again by the next caller.
    const int e = errno;
    ::unlinkat(to_dir, to, 0);
    return failed(e);
  }
  return ok();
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

std::string replaced_entry_detail(const ReplacedEntry& entry) {
  using Kind = ReplacedEntry::Kind;
  switch (entry.kind) {
    case Kind::SymbolicLink: return "found=symbolic_link target=" + debug_quoted(entry.link_target);
    case Kind::HardLink: return "found=hard_link names=" + std::to_string(entry.names);
    case Kind::Fifo: return "found=fifo";
    case Kind::Socket: return "found=socket";
    case Kind::Other: break;
  }
  return "found=other";
}

namespace {

ReplacedEntry entry_at(const std::filesystem::path& path, EntryAt at, const struct stat& st) {
  using Kind = ReplacedEntry::Kind;
  ReplacedEntry entry;
  entry.path = path;
  if (S_ISLNK(st.st_mode)) {
    entry.kind = Kind::SymbolicLink;
    if (auto target = link_target(at)) entry.link_target = std::move(*target);
  } else if (S_ISREG(st.st_mode)) {
    entry.kind = Kind::HardLink;
    entry.names = static_cast<unsigned long>(st.st_nlink);
  } else if (S_ISFIFO(st.st_mode)) {
    entry.kind = Kind::Fifo;
  } else if (S_ISSOCK(st.st_mode)) {
    entry.kind = Kind::Socket;
  }
  return entry;
}

// An entry opened, or what stands at its name instead of what was wanted there.
struct Opened {
  Fd fd;
  std::optional<ReplacedEntry> foreign;
};

Result<Opened> open_log(int folder, const std::filesystem::path& path, unsigned mode) {
  const std::string name = path.filename().string();
  // O_NOFOLLOW: a link at the name is not opened; O_NONBLOCK: a FIFO is not waited on.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  Fd made(::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, mode));
  if (made) {
    // Made now: given exactly its mode, which the umask may have cut (an odd one would leave the
    // owner unable to append).
    if (::fchmod(made.get(), mode) != 0) return error(os_error_text(errno));
    return Opened{std::move(made), std::nullopt};
  }
  if (errno != EEXIST) return error(os_error_text(errno));
  Fd fd(::openat(folder, name.c_str(), kFlags));
  struct stat st {};
  if (fd) {
    if (::fstat(fd.get(), &st) != 0) return error(os_error_text(errno));
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) return Opened{std::move(fd), std::nullopt};
    return Opened{Fd(), entry_at(path, {folder, name.c_str()}, st)};
  }
  const int e = errno;
  // ELOOP: a symbolic link; ENXIO: a FIFO that no one reads, or a socket.
  if (e != ELOOP && e != ENXIO) return error(os_error_text(e));
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return error(os_error_text(errno));
  return Opened{Fd(), entry_at(path, {folder, name.c_str()}, st)};
}

}  // namespace

Result<OwnFolder> open_own_folder(const std::filesystem::path& folder) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (Fd fd(::open(folder.c_str(), kFlags)); fd) return OwnFolder{std::move(fd), std::nullopt};
  const int e = errno;
  struct stat st {};
  std::optional<ReplacedEntry> link;
  // With O_DIRECTORY a link at the name is reported as ENOTDIR (ELOOP without it).
  if ((e == ENOTDIR || e == ELOOP) && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    link = entry_at(folder, {AT_FDCWD, folder.c_str()}, st);
    if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return error(os_error_text(errno));
  } else if (e != ENOENT) {
    return error(os_error_text(e));
  }
  if (Status st_parent = create_dirs(folder_of(folder)); !st_parent) return std::move(st_parent).take_error();
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return error(os_error_text(errno));
  Fd made(::open(folder.c_str(), kFlags));
  if (!made) return error(os_error_text(errno));
  return OwnFolder{std::move(made), std::move(link)};
}

Result<std::optional<ReplacedEntry>> append_to_file(const std::filesystem::path& path, std::string_view data,
                                                    unsigned mode) {
  auto folder = open_own_folder(folder_of(path));
  if (!folder) return std::move(folder).take_error();
  std::optional<ReplacedEntry> replaced = std::move(folder->replaced);
  auto opened = open_log(folder->fd.get(), path, mode);
  if (!opened) return std::move(opened).take_error();
  if (!opened->fd) {
    replaced = std::move(opened->foreign);
    // Only the name goes: a link's target, and a file's other names with their bytes, stay as they are.
    const std::string name = path.filename().string();
    if (::unlinkat(folder->fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return error(os_error_text(errno));
    opened = open_log(folder->fd.get(), path, mode);
    if (!opened) return std::move(opened).take_error();
    if (!opened->fd) return error("another entry took the log's name at once: " + replaced_entry_detail(*opened->foreign));
  }
  if (Status st = write_all(opened->fd.get(), data); !st) return std::move(st).take_error();
  return replaced;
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

void set_folder_sync_hook(FolderSyncHook hook) { folder_sync_hook.store(hook); }

Result<RegularFile> open_regular_file(int folder, const char* name, Links links) {
  using Found = RegularFile::Found;
  const bool follow = links == Links::Follow;
  RegularFile out;
  if (::fstatat(folder, name, &out.st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return out;
    return error(os_error_text(errno));
  }
  const auto kind_of = [](const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Found::Opened;
    return S_ISDIR(st.st_mode) ? Found::Folder : Found::Other;
  };
  if (out.found = kind_of(out.st); out.found != Found::Opened) return out;
  out.fd = Fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!out.fd) {
    if (errno == ENOENT) out.found = Found::Absent;
    else if (errno == ELOOP && !follow) out.found = Found::Other;  // a link put at the name meanwhile
    else return error(os_error_text(errno));
    return out;
  }
  if (::fstat(out.fd.get(), &out.st) != 0) return error(os_error_text(errno));
  if (out.found = kind_of(out.st); out.found != Found::Opened) out.fd.reset();
  return out;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  using Found = RegularFile::Found;
  auto file = open_regular_file(AT_FDCWD, path.c_str(), Links::Follow);
  if (!file) return std::move(file).take_error();
  switch (file->found) {
    case Found::Absent: return std::optional<std::string>();
    case Found::Folder: return error(os_error_text(EISDIR));
    case Found::Other: return error(std::string(kNotRegularFile));
    case Found::Opened: break;
  }
  auto data = read_fd(file->fd.get(), std::nullopt);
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
  auto file = open_regular_file(AT_FDCWD, path.c_str(), Links::NoFollow);
  if (!file) return std::move(file).take_error();
  switch (file->found) {
    case RegularFile::Found::Absent: return BoundedRead{};
    case RegularFile::Found::Folder:
    case RegularFile::Found::Other: return BoundedRead{Found::NotRegular, {}};
    case RegularFile::Found::Opened: break;
  }
  if (static_cast<uint64_t>(file->st.st_size) > max_bytes) return BoundedRead{Found::TooLarge, {}};
  auto data = read_fd(file->fd.get(), max_bytes);
  if (!data) return std::move(data).take_error();
  if (data->size() > max_bytes) return BoundedRead{Found::TooLarge, {}};
  return BoundedRead{Found::Bytes, std::move(*data)};
}

Result<bool> same_entry(EntryAt a, EntryAt b, size_t max_bytes) {
  struct stat sa {}, sb {};
  if (::fstatat(a.folder, a.name, &sa, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat(b.folder, b.name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    return error(os_error_text(errno));
  }
  if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
  switch (sa.st_mode & S_IFMT) {
    case S_IFREG:
      if (sa.st_size != sb.st_size || static_cast<uint64_t>(sa.st_size) > max_bytes) return false;
      return same_file_bytes(a, b, max_bytes);
    case S_IFLNK: return same_link_target(a, b);
    case S_IFCHR:
    case S_IFBLK: return sa.st_rdev == sb.st_rdev;
    case S_IFIFO:
    case S_IFSOCK: return true;  // they hold no bytes of their own
    default: return false;
  }
}

Result<HeldFolder> HeldFolder::open_or_make(const std::filesystem::path& path) {
  if (auto made = make_private_folder(path); !made) return std::move(made).take_error();
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    // With O_DIRECTORY a link at the name is reported as ENOTDIR (ELOOP without it).
    struct stat st {};
    if (e == ELOOP || (e == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return error(std::string(kFolderIsALink));
    }
    return error(os_error_text(e));
  }
  return HeldFolder(path, std::move(fd));
}

Result<std::optional<struct stat>> HeldFolder::look(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return error(os_error_text(errno));
}

Status HeldFolder::move_in(const std::filesystem::path& from, const std::string& name, bool* exists) const {
  if (Status st = move_no_replace_at(AT_FDCWD, from.c_str(), fd_.get(), name.c_str(), exists); !st) return st;
  sync_folder_after_change(path_, fd_.get());
  sync_folder_after_change(folder_of(from));
  return ok();
}

Status HeldFolder::move_out(const std::string& name, const std::filesystem::path& to, bool* exists) const {
  if (Status st = move_no_replace_at(fd_.get(), name.c_str(), AT_FDCWD, to.c_str(), exists); !st) return st;
  sync_folder_after_change(folder_of(to));
  sync_folder_after_change(path_, fd_.get());
  return ok();
}

Status HeldFolder::rename_within(const std::string& from, const std::string& to, bool* exists) const {
  if (Status st = move_no_replace_at(fd_.get(), from.c_str(), fd_.get(), to.c_str(), exists); !st) return st;
  sync_folder_after_change(path_, fd_.get());
  return ok();
}

Status HeldFolder::remove(const std::string& name) const {
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return error(os_error_text(errno));
  sync_folder_after_change(path_, fd_.get());
  return ok();
}

}  // namespace pw
