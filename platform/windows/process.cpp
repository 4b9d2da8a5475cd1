/*
 * Runs a program given by absolute path through posix_spawn and reports how it ended. When asked,
 * it also captures the program's standard output and error. run spawns the child, drains both
 * pipes with read_both, and only then reaps the child with waitpid. Pipe owns the descriptors, so
 * every early return closes them.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/app_dirs.h"
#include "platform/windows/win32.h"

extern char** environ;

namespace pw::platform::win32 {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// Reads both pipes to their ends together, so a child that fills one never blocks on it.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[4096];
  // Each pass waits without a timeout and appends up to 4096 bytes from each ready pipe. End of
  // file or a failure other than EINTR retires that pipe: its fd becomes -1, which poll skips. The
  // loop ends once both pipes are retired.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

// The creation flags only matter on Windows (a console window); here there is none to hide.
Result<ProcessOutput> PosixProcessRunner::run(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, DWORD, bool capture) {
  if (!program.is_absolute()) return error("program path is not absolute: " + program.string());
  Pipe out, err;
  // O_CLOEXEC is set as each pipe is made, so a program spawned at the same moment by another
  // thread cannot inherit these ends and hold a pipe open.
  if (capture && (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)) return error(os_error_text(errno));
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return error(os_error_text(rc));
  int rc = 0;
  if (capture) {
    rc = posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  }
  // The child keeps only descriptors 0 to 2. Without capture these are the parent's own.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string path = program.string();
  // argv[0] is the program's path. owned keeps the strings alive while argv points into them.
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return error(os_error_text(rc));
  ProcessOutput result;
  if (capture) {
    // The parent's write ends must close first, or the pipes never reach end of file. Draining
    // before waitpid keeps a child that fills a pipe from blocking forever.
    out.close_end(1);
    err.close_end(1);
    read_both(out.fd[0], err.fd[0], result.stdout_text, result.stderr_text);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return error(os_error_text(errno));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace pw::platform::win32
