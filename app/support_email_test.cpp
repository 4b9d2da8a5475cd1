#include "app/support_email.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/core_commands.h"
#include "app/test_support.h"
#include "base/fs.h"
#include "base/private_files.h"
#include "platform/shell/command_host.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "mailto:support@penwright.app";

// The link goes to another program (the mail handler), so only a query may follow the address, no
// field may add a recipient, and every byte is printable ASCII.
TEST(SupportLink, OnlyAQueryMayFollowTheAddressNoFieldAddsARecipientAllPrintableAscii) {
  struct Case {
    std::string url;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"mailto:support@penwright.app", nullptr},
      {"mailto:support@penwright.app?subject=Help&body=Line%201%0ALine%202", nullptr},
      {"mailto:support@penwright.app?subject=to%20me", nullptr},
      {"mailto:Support@penwright.app", "unsupported support email recipient"},
      {"MAILTO:support@penwright.app", "unsupported support email recipient"},
      {"mailto:support@penwright.ap", "unsupported support email recipient"},
      {"mailto:someone@example.com", "unsupported support email recipient"},
      {"https://penwright.app/support", "unsupported support email recipient"},
      {"", "unsupported support email recipient"},
      {"mailto:support@penwright.app.example.com", "unsupported support email recipient"},
      {"mailto:support@penwright.app,other@example.com", "unsupported support email recipient"},
      {"mailto:support@penwright.app?cc=other@example.com", "unsupported support email recipient"},
      {"mailto:support@penwright.app?subject=x&BCC=other@example.com", "unsupported support email recipient"},
      {"mailto:support@penwright.app?%74o=other@example.com", "unsupported support email recipient"},
      {"mailto:support@penwright.app?subject=a b", "invalid support email link"},
      {"mailto:support@penwright.app?body=a\nb", "invalid support email link"},
      {"mailto:support@penwright.app?body=\xc3\xa9", "invalid support email link"},
  };
  for (const Case& c : cases) {
    Status st = check_support_link(c.url, kPrefix);
    if (!c.error) {
      EXPECT_TRUE(st.ok()) << c.url << ": " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << c.url;
      EXPECT_EQ(st.error(), c.error) << c.url;
    }
  }
}

TEST(SupportLink, DefaultPrefixIsTheConfiguredMailbox) {
  EXPECT_EQ(support_mailto_prefix(), "mailto:" PW_EXPECTED_SUPPORT_EMAIL);
}

// A stand-in opener that writes down its arguments (count, then the first), renaming the file into
// place so a reader never sees it half-written.
struct Opener : ::testing::Test {
  Opener() {
    const std::string tmp = (dir / "args.tmp").string();
    const std::string text = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " + tmp + "\nmv " + tmp + " " +
                             (dir / "args").string() + "\n";
    EXPECT_TRUE(write_file_atomic(script, text, 0700).ok());
  }

  // What the opener was given, once it has written it down.
  std::string recorded_args() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir / "args") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto text = read_file(dir / "args");
    return text ? *text : std::string();
  }
  test_support::TempDir temp;
  const fs::path dir = temp.path();
  const fs::path script = dir / "opener";
};

TEST_F(Opener, AcceptedLinkIsTheOpenersOnlyArgument) {
  std::string url = std::string(kPrefix) + "?subject=Help%20me&body=x;$(touch%20pwned)";
  ASSERT_TRUE(open_support_email(url, kPrefix, script.c_str()).ok());
  EXPECT_EQ(recorded_args(), "1\n" + url + "\n");
}

TEST_F(Opener, RejectedLinkStartsNothing) {
  Status st = open_support_email("mailto:someone@example.com", kPrefix, script.c_str());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "unsupported support email recipient");
  EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST_F(Opener, MissingOpenerGivesTheSystemsText) {
  Status st = open_support_email(std::string(kPrefix), kPrefix, (dir / "no-such-opener").c_str());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

TEST_F(Opener, TheOpenerWorksWithTheUsersOwnUmask) {
  // The program keeps a private umask; a mail program started for the student must not inherit it.
  const mode_t before = ::umask(022);
  keep_new_files_private();
  const std::string tmp = (dir / "args.tmp").string();
  ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\numask > " + tmp + "\nmv " + tmp + " " + (dir / "args").string() + "\n",
                                0700)
                  .ok());
  ASSERT_TRUE(open_support_email(std::string(kPrefix), kPrefix, script.c_str()).ok());
  EXPECT_EQ(recorded_args(), "0022\n");
  ::umask(before);
}

TEST_F(Opener, FinishedOpenerIsReapedNotLeftBehind) {
  auto pid = start_detached_program(script.c_str(), "mailto:x");
  ASSERT_TRUE(pid.ok()) << pid.error();
  recorded_args();
  // A zombie still answers kill(pid, 0); a reaped process does not.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(*pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(::kill(*pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// Makes close_range fail with ENOSYS for the calling thread and what it starts, as an older kernel or
// a sandbox does.
bool refuse_close_range_in_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// A descriptor of this program without close-on-exec never reaches the opener, whether the kernel
// closes the range at once or refuses to (then each is closed on its own).
TEST_F(Opener, NoDescriptorOfThisProgramReachesTheOpener) {
  // A number far above the shell's own descriptors.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  const int leaked = ::fcntl(null_fd, F_DUPFD, 200);
  ::close(null_fd);
  ASSERT_GE(leaked, 200);
  const std::string tmp = (dir / "args.tmp").string();
  ASSERT_TRUE(write_file_atomic(script,
                                "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                    " ]; then echo open; else echo closed; fi > " + tmp + "\nmv " + tmp + " " +
                                    (dir / "args").string() + "\n",
                                0700)
                  .ok());
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "close_range refused" : "close_range works");
    fs::remove(dir / "args");
    Result<pid_t> started = error("not run");
    // The filter stays with the thread that installs it, so the rest of the tests never meet it.
    std::thread([&] {
      if (refused && !refuse_close_range_in_this_thread()) {
        started = error(std::string("the filter could not be installed: ") + std::strerror(errno));
        return;
      }
      started = start_detached_program(script.c_str(), "mailto:x");
    }).join();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(recorded_args(), "closed\n");
  }
  ::close(leaked);
}

int signal_marks[2] = {-1, -1};
extern "C" void mark_signal(int) {
  const pid_t pid = ::getpid();
  (void)!::write(signal_marks[1], &pid, sizeof pid);
}

// The processes the given thread of this process started and has not reaped.
std::vector<pid_t> children_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/children");
  std::vector<pid_t> out;
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

// A termination signal that reaches the opener before its exec must not run this program's handler
// there: the program's handler would start this program's exit. Signals are sent to each opener as
// soon as it exists, many times over.
TEST_F(Opener, ASignalBeforeTheExecNeverRunsThisProgramsHandlerInTheOpener) {
  ASSERT_EQ(::pipe2(signal_marks, O_CLOEXEC | O_NONBLOCK), 0);
  struct sigaction action {}, before {};
  action.sa_handler = mark_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGTERM, &action, &before), 0);

  const pid_t starter = ::gettid();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!done) {
      for (pid_t pid : children_of(starter)) {
        // The pidfd names this very process; it is signalled only if it is still our child, so a
        // number reused by another process is never signalled. (glibc 2.36 declares the pidfd
        // calls for C only.)
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        const std::vector<pid_t> now = children_of(starter);
        if (std::find(now.begin(), now.end(), pid) != now.end() && ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0) {
          ++sent;
        }
        ::close(pidfd);
      }
    }
  });
  for (int i = 0; i < 50; ++i) {
    auto started = start_detached_program("/bin/true", "x");
    ASSERT_TRUE(started.ok()) << started.error();
  }
  done = true;
  sender.join();
  ::sigaction(SIGTERM, &before, nullptr);

  std::vector<pid_t> handled_in;
  for (pid_t pid; ::read(signal_marks[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);) {
    handled_in.push_back(pid);
  }
  ::close(signal_marks[0]);
  ::close(signal_marks[1]);
  EXPECT_GT(sent.load(), 0) << "no opener was signalled";
  EXPECT_EQ(std::count_if(handled_in.begin(), handled_in.end(), [](pid_t p) { return p != ::getpid(); }), 0)
      << "this program's handler ran in an opener";
}

struct OpenSupportEmailCommand : test_support::AppDirTest {};

TEST_F(OpenSupportEmailCommand, ArgumentAndRecipientErrors) {
  test_support::ProgramHost host{workspace()};
  auto call = [&](json::Object args) {
    return host.call("open_support_email", shell::Payload::from_json(json::Value(std::move(args))));
  };
  EXPECT_EQ(call({}).json,
            R"("invalid args `mailtoUrl` for command `open_support_email`: command open_support_email missing required key mailtoUrl")");
  EXPECT_EQ(call({{"mailtoUrl", 5}}).json,
            R"("invalid args `mailtoUrl` for command `open_support_email`: invalid type: integer `5`, expected a string")");
  shell::Answer a = call({{"mailtoUrl", "mailto:someone@example.com"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("unsupported support email recipient")");
  a = host.call("open_support_email", shell::Payload::from_bytes("mailto:x"));
  EXPECT_EQ(a.json,
            R"("invalid args `mailtoUrl` for command `open_support_email`: command open_support_email expected a value for key mailtoUrl but the IPC call used a bytes payload")");
}

}  // namespace
}  // namespace pw::app
