// A stand-in for Windows' "reg" tool: query, add and delete values of the stand-in registry,
// answering in reg's own shape (CRLF lines, "REG_DWORD    0x1f", exit status 0 or 1).
#include <algorithm>
#include <charconv>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "platform/windows/tools/standin_state.h"

namespace standin = pw::platform::standin;

namespace {

// reg's message when a key or value is absent, ending in CRLF like all of reg's output.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
constexpr const char* kSuccess = "The operation completed successfully.\r\n";

// Every failure goes to standard error with exit status 1, as reg answers.
int fail(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  return 1;
}

int invalid_syntax(const std::string& op) {
  return fail("ERROR: Invalid syntax.\r\nType \"REG " + op + " /?\" for usage.\r\n");
}

// type defaults to REG_SZ when /t is not given. has_name tells "/v" with an empty name apart from
// no "/v" at all.
struct Args {
  std::string op, key, name, type = "REG_SZ", data;
  bool has_name = false, force = false;
};

// The first two arguments are the operation and the key. Then /v, /t and /d each take the next
// argument, and /f stands alone; all options match regardless of case. An unknown option or a
// missing value rejects the whole command, and a repeated option keeps its last value.
std::optional<Args> parse(const std::vector<std::string>& a) {
  if (a.size() < 2) return std::nullopt;
  Args out;
  out.op = a[0];
  out.key = a[1];
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& s = a[i];
    // next advances i past the value it returns, so the loop never reads that value as an option.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= a.size()) return std::nullopt;
      return a[++i];
    };
    std::optional<std::string> v;
    if (standin::same_name(s, "/v")) {
      if (!(v = next())) return std::nullopt;
      out.name = *v;
      out.has_name = true;
    } else if (standin::same_name(s, "/t")) {
      if (!(v = next())) return std::nullopt;
      out.type = *v;
    } else if (standin::same_name(s, "/d")) {
      if (!(v = next())) return std::nullopt;
      out.data = *v;
    } else if (standin::same_name(s, "/f")) {
      out.force = true;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Accepts decimal or "0x" hexadecimal without sign: "31" and "0x1f" both give 31. "0x" alone is
// read as decimal and fails at the 'x'. Empty input, trailing characters or a value above
// 4294967295 give nullopt.
std::optional<std::uint32_t> parse_dword(const std::string& s) {
  std::uint32_t v = 0;
  bool hex = s.size() > 2 && (s.starts_with("0x") || s.starts_with("0X"));
  const char* b = s.data() + (hex ? 2 : 0);
  const char* e = s.data() + s.size();
  auto [p, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
  if (ec != std::errc() || p != e || b == e) return std::nullopt;
  return v;
}

// Lowercase hex without padding, as reg prints DWORDs: 31 gives "0x1f".
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Matches key and name regardless of case and of how the hive is spelled.
auto find(std::vector<standin::RegistryValue>& values, const Args& a) {
  return std::find_if(values.begin(), values.end(), [&](const standin::RegistryValue& v) {
    return standin::same_key(v.key, a.key) && standin::same_name(v.name, a.name);
  });
}

// Without /v every value under the key is listed. A key with no matching value fails with
// kNotFound rather than printing an empty block.
int query(std::vector<standin::RegistryValue>& values, const Args& a) {
  std::string out = "\r\n" + standin::full_key_name(a.key) + "\r\n";
  bool any = false;
  for (const auto& v : values) {
    if (!standin::same_key(v.key, a.key) || (a.has_name && !standin::same_name(v.name, a.name))) continue;
    out += "    " + v.name + "    " + v.type + "    " + v.data + "\r\n";
    any = true;
  }
  if (!any) return fail(kNotFound);
  out += "\r\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

int add(const std::filesystem::path& folder, std::vector<standin::RegistryValue>& values, const Args& a) {
  // Tabs and line breaks are refused because the registry file keeps one value per line in
  // tab-separated fields.
  if (!a.has_name || a.name.find_first_of("\t\r\n") != std::string::npos ||
      a.data.find_first_of("\t\r\n") != std::string::npos) {
    return invalid_syntax("ADD");
  }
  std::string data = a.data;
  if (standin::same_name(a.type, "REG_DWORD")) {
    auto v = parse_dword(a.data);
    if (!v) return fail("ERROR: Invalid syntax. Specify valid numeric value for '/d'.\r\n");
    data = hex(*v);
  } else if (!standin::same_name(a.type, "REG_SZ")) {
    return fail("ERROR: Invalid syntax.\r\n");
  }
  // The type is stored in its canonical spelling, however it was typed. An existing entry keeps
  // the key and name spelling it was first written with.
  std::string type = standin::same_name(a.type, "REG_DWORD") ? "REG_DWORD" : "REG_SZ";
  auto it = find(values, a);
  if (it != values.end()) {
    it->type = type;
    it->data = data;
  } else {
    values.push_back({a.key, a.name, type, data});
  }
  // Success is printed only after the file has been written.
  if (auto st = standin::write_registry(folder, values); !st) return fail("ERROR: " + st.error() + "\r\n");
  std::fputs(kSuccess, stdout);
  return 0;
}

int remove(const std::filesystem::path& folder, std::vector<standin::RegistryValue>& values, const Args& a) {
  if (!a.has_name) return invalid_syntax("DELETE");
  auto it = find(values, a);
  if (it == values.end()) return fail(kNotFound);
  values.erase(it);
  if (auto st = standin::write_registry(folder, values); !st) return fail("ERROR: " + st.error() + "\r\n");
  std::fputs(kSuccess, stdout);
  return 0;
}

}  // namespace

// The order matters. The folder is found, and the debug log set up, before the lock. The lock is
// taken before the run is logged and the state read. The lock lives until main returns, so the
// whole read-modify-write is one locked step. The run is logged before parsing, so rejected
// commands appear in the log too.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto folder = standin::standin_folder();
  if (!folder) return fail("ERROR: " + folder.error() + "\r\n");
  // What the tool finds amiss in its state (a link at the tool log's name) goes to the program's log.
  pw::configure_debug_log(folder->parent_path() / pw::kLogsFolder);
  auto lock = standin::StateLock::take(*folder);
  if (!lock) return fail("ERROR: " + lock.error() + "\r\n");
  (void)standin::append_tool_log(*folder, "reg", args);
  auto parsed = parse(args);
  if (!parsed) return invalid_syntax(args.empty() ? "" : args[0]);
  auto values = standin::read_registry(*folder);
  if (!values) return fail("ERROR: " + values.error() + "\r\n");
  if (standin::same_name(parsed->op, "query")) return query(*values, *parsed);
  if (standin::same_name(parsed->op, "add")) return add(*folder, *values, *parsed);
  if (standin::same_name(parsed->op, "delete")) return remove(*folder, *values, *parsed);
  return invalid_syntax(parsed->op);
}
