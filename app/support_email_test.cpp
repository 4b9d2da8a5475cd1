#include "app/support_email.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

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
