// What a save asks of the kernel, seen by strace: the temporary file is flushed (fsync) before it
// is renamed over the document or record, and the folder is flushed after the rename. A hook in the
// code cannot show this (it runs whether or not the real call follows); the system calls can.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/test_support.h"

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;

// One traced call, as far as the check needs it.
struct Call {
  std::string name;               // "openat", "fsync", "rename" ...
  std::vector<std::string> paths;  // the quoted paths among its arguments, in order
  std::optional<int> fd;          // the descriptor it acts on (first numeric argument)
  long result = -1;
  bool directory = false;         // an open with O_DIRECTORY
};

std::optional<Call> parse_call(const std::string& line) {
  static const std::regex shape(R"(^(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  std::smatch m;
  if (!std::regex_match(line, m, shape)) return std::nullopt;
  Call call;
  call.name = m[1];
  const std::string args = m[2];
  call.result = std::stol(m[3]);
  static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted); it != std::sregex_iterator(); ++it) {
    call.paths.push_back((*it)[1]);
  }
  static const std::regex leading_number(R"(^(\d+)[,)]?)");
  std::smatch n;
  if (std::regex_search(args, n, leading_number)) call.fd = std::stoi(n[1]);
  call.directory = args.find("O_DIRECTORY") != std::string::npos;
  return call;
}

// The calls of the thread that made the two markers, between them.
std::vector<Call> calls_between_markers(const fs::path& trace_folder) {
  for (const auto& e : fs::directory_iterator(trace_folder)) {
    const std::string text = test::slurp(e.path());
    const size_t begin = text.find("/nonexistent-pw-save-probe/begin"), end = text.find("/nonexistent-pw-save-probe/end");
    if (begin == std::string::npos || end == std::string::npos) continue;
    const size_t from = text.find('\n', begin) + 1, to = text.rfind('\n', end);
    std::istringstream lines(text.substr(from, to > from ? to - from : 0));
    std::vector<Call> calls;
    for (std::string line; std::getline(lines, line);) {
      if (auto call = parse_call(line)) calls.push_back(std::move(*call));
    }
    return calls;
  }
  return {};
}

bool is_flush(const Call& c, int fd) { return (c.name == "fsync" || c.name == "fdatasync") && c.fd == fd && c.result == 0; }
bool is_rename(const Call& c) { return c.name == "rename" || c.name == "renameat" || c.name == "renameat2"; }
bool is_open(const Call& c) { return (c.name == "openat" || c.name == "open") && c.result >= 0; }

// Empty when the file was replaced as it must be; otherwise what is missing.
std::string check_replacement(const std::vector<Call>& calls, const fs::path& target) {
  size_t renamed = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (is_rename(calls[i]) && calls[i].paths.size() == 2 && calls[i].paths[1] == target.string() && calls[i].result == 0)
      renamed = i;
  }
  if (renamed == calls.size()) return "no rename onto " + target.string();
  const std::string temporary = calls[renamed].paths[0];

  // The temporary file: opened, written, flushed, and only then renamed.
  std::optional<size_t> opened;
  for (size_t i = 0; i < renamed; ++i) {
    if (is_open(calls[i]) && !calls[i].paths.empty() && calls[i].paths.back() == temporary) opened = i;
  }
  if (!opened) return "the temporary file " + temporary + " was not opened";
  const int fd = static_cast<int>(calls[*opened].result);
  std::optional<size_t> flushed, last_write;
  for (size_t i = *opened + 1; i < renamed; ++i) {
    if (calls[i].fd != fd) continue;
    if (calls[i].name == "write" || calls[i].name == "pwrite64") last_write = i;
    if (is_flush(calls[i], fd)) flushed = i;
    if (calls[i].name == "close") break;
  }
  if (!flushed) return "the temporary file was not flushed before the rename onto " + target.string();
  if (!last_write || *last_write > *flushed) return "the temporary file was written after its flush";

  // The folder: opened and flushed after the rename.
  for (size_t i = renamed + 1; i < calls.size(); ++i) {
    if (!is_open(calls[i]) || !calls[i].directory || calls[i].paths.empty() || calls[i].paths.back() != target.parent_path().string())
      continue;
    const int folder = static_cast<int>(calls[i].result);
    for (size_t j = i + 1; j < calls.size(); ++j) {
      if (is_flush(calls[j], folder)) return {};
      if (calls[j].name == "close" && calls[j].fd == folder) break;
    }
  }
  return "the folder " + target.parent_path().string() + " was not flushed after the rename";
}

TEST(SaveSystemCalls, TheFileIsFlushedThenRenamedThenTheFolderFlushed) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home", traces = dir.path() / "traces";
  fs::create_directories(traces);
  // A sanitizer build's leak check cannot run under ptrace and would fail the traced probe.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
  const std::string command = "strace -f -ff -s 4096 -e trace=openat,open,write,pwrite64,close,fsync,fdatasync,rename,renameat,renameat2 -o " +
                              (traces / "t").string() + " " + test::built_file(PW_SAVE_SYSCALLS_PROBE).string() + " " + home.string() + " 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, run)) > 0;) output.append(buf, n);
  const int status = ::pclose(run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "strace or the probe failed: " << output;

  const auto calls = calls_between_markers(traces);
  ASSERT_FALSE(calls.empty()) << "no traced calls between the markers";
  const fs::path app = home / "app" / "student";
  EXPECT_EQ(check_replacement(calls, app / "documents" / "a1.pwe"), "");
  // The record was renamed: its title changed its file name, so it is a new file, written the same way.
  EXPECT_EQ(check_replacement(calls, app / "assignments" / "english-essay-2.pwa"), "");
}

// The checker itself on small made-up traces: each missing step is named.
TEST(SaveSystemCalls, TheCheckerNamesEachMissingStep) {
  const std::string tmp = "/d/x.tmp-AB", target = "/d/x";
  const std::vector<std::string> whole = {
      R"(openat(AT_FDCWD, "/d/x.tmp-AB", O_RDWR|O_CREAT|O_EXCL, 0600) = 5)",
      R"(write(5, "abc", 3) = 3)",
      R"(fsync(5) = 0)",
      R"(close(5) = 0)",
      R"(rename("/d/x.tmp-AB", "/d/x") = 0)",
      R"(openat(AT_FDCWD, "/d", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5)",
      R"(fsync(5) = 0)",
      R"(close(5) = 0)",
  };
  auto check_without = [&](std::optional<size_t> left_out) {
    std::vector<Call> calls;
    for (size_t i = 0; i < whole.size(); ++i) {
      if (left_out && i == *left_out) continue;
      calls.push_back(*parse_call(whole[i]));
    }
    return check_replacement(calls, target);
  };
  EXPECT_EQ(check_without(std::nullopt), "");
  EXPECT_EQ(check_without(2), "the temporary file was not flushed before the rename onto /d/x");
  EXPECT_EQ(check_without(6), "the folder /d was not flushed after the rename");
  EXPECT_EQ(check_without(4), "no rename onto /d/x");
}

}  // namespace
}  // namespace pw::workflow
