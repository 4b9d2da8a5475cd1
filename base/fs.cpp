#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/app_dirs.h"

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

// Writes data, flushed to disk, to a new temporary file beside path; answers its name.
Result<std::string> write_temporary_beside(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp-XXXXXX";
  std::string name = tmp.string();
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
  Status st;
  if (::link(tmp->c_str(), path.c_str()) != 0) {
    if (errno == EEXIST && exists) *exists = true;
    st = error(os_error_text(errno));
  }
  ::unlink(tmp->c_str());
  return st;
}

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
