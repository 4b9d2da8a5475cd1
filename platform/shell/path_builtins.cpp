// The path built-ins: text operations on paths and the well-known folders of the desktop.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "json/writer.h"
#include "platform/shell/builtins.h"

namespace pw::shell {

namespace {

namespace fs = std::filesystem;
using json::Value;

// Encodes text as a compact JSON string, the form every answer takes except is_absolute's.
std::string json_text(std::string_view s) { return json::to_compact(Value(s)); }

// Null when the payload has no JSON value or lacks the argument.
const Value* find_arg(const Invoke& c, std::string_view name) {
  const Value* args = c.payload.json();
  return args ? args->find(name) : nullptr;
}

// Lexical normal form without a trailing separator; "." for an empty path.
std::string normal(const fs::path& p) {
  // For example "a/./b/../c/" normalizes to "a/c/" and then loses its trailing slash here. "/"
  // keeps its one character, and an empty path gives ".".
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

Result<std::string> text_arg(const Invoke& c, std::string_view name) {
  const Value* args = c.payload.json();
  const Value* v = args ? args->find(name) : nullptr;
  if (!v || !v->is_string()) {
    // The command's name after its "|", e.g. "normalize" from "plugin:path|normalize"; with no "|"
    // it is the whole command, since npos + 1 wraps to 0.
    return error("invalid args `" + std::string(name) + "` for command `" + c.command.substr(c.command.find('|') + 1) +
                 "`");
  }
  return v->as_string();
}

Result<fs::path> joined_arg(const Invoke& c) {
  const Value* args = c.payload.json();
  const Value* paths = args ? args->find("paths") : nullptr;
  auto invalid = [&c] {
    return error("invalid args `paths` for command `" + c.command.substr(c.command.find('|') + 1) + "`");
  };
  if (!paths || !paths->is_array()) return invalid();
  fs::path out;
  for (const Value& p : paths->as_array()) {
    if (!p.is_string()) return invalid();
    // Empty parts are skipped, and an absolute part replaces what came before, so ["a", "/b", "c"]
    // gives "/b/c". An empty array gives an empty path.
    if (!p.as_string().empty()) out /= p.as_string();  // an absolute part starts over
  }
  return out;
}

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // Only an absolute value counts: an unset, empty or relative variable gives the fallback.
  return v && *v == '/' ? std::string(v) : std::move(fallback);
}

// Empty when HOME is unset or not absolute.
std::string home() { return env_or("HOME", ""); }

// A folder of the XDG user-dirs file ("XDG_DOWNLOAD_DIR"), "$HOME" expanded; empty when unset.
std::string user_dir(std::string_view key) {
  std::ifstream in(env_or("XDG_CONFIG_HOME", home() + "/.config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" check keeps a longer key with the same start from matching. The first matching line
    // wins, and a missing file reads no lines.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // E.g. "$HOME/Downloads" with HOME /home/u gives /home/u/Downloads; a result that is still not
    // absolute counts as unset.
    if (v.starts_with("$HOME")) v = home() + v.substr(5);
    return v.starts_with('/') ? v : std::string();
  }
  return {};
}

// The folders the page can name, by their number in the shell's folder list.
std::string base_directory(uint64_t which, const Context& ctx) {
  const std::string h = home();
  // Without a home folder only 12 and 22 can still be answered, since they come from TMPDIR and
  // XDG_RUNTIME_DIR alone.
  if (h.empty() && which != 12 && which != 22) return {};
  const std::string config = env_or("XDG_CONFIG_HOME", h + "/.config");
  const std::string data = env_or("XDG_DATA_HOME", h + "/.local/share");
  const std::string cache = env_or("XDG_CACHE_HOME", h + "/.cache");
  const std::string& id = ctx.identifier;
  switch (which) {
    case 1: return user_dir("XDG_MUSIC_DIR");
    case 2: return cache;
    case 3: return config;
    case 4: return data;
    case 5: return data;
    case 6: return user_dir("XDG_DOCUMENTS_DIR");
    case 7: return user_dir("XDG_DOWNLOAD_DIR");
    case 8: return user_dir("XDG_PICTURES_DIR");
    case 9: return user_dir("XDG_PUBLICSHARE_DIR");
    case 10: return user_dir("XDG_VIDEOS_DIR");
    case 12: return env_or("TMPDIR", "/tmp");
    case 13: return config + "/" + id;
    case 14: return data + "/" + id;
    case 15: return data + "/" + id;
    case 16: return cache + "/" + id;
    case 17: return data + "/" + id + "/logs";
    case 18: {
      // Falls back to Desktop under the home folder when the user-dirs file names no desktop
      // folder.
      std::string d = user_dir("XDG_DESKTOP_DIR");
      return d.empty() ? h + "/Desktop" : d;
    }
    case 19: return env_or("XDG_BIN_HOME", h + "/.local/bin");
    case 20: return data + "/fonts";
    case 21: return h;
    case 22: return env_or("XDG_RUNTIME_DIR", "");
    case 23: return user_dir("XDG_TEMPLATES_DIR");
    default: return {};  // 11, the resource folder: the program carries its files inside itself
  }
}

template <class F>
void register_path(BuiltinTable& t, std::string_view name, F body) {
  t["plugin:path|" + std::string(name)] = [body](Invoke& c) {
    // The body yields the answer's JSON text or an error. An error rejects the call; otherwise the
    // text resolves it.
    Result<std::string> answer = body(c);
    if (!answer) return c.responder.reject(answer.error());
    c.responder.resolve(std::move(*answer));
  };
}

}  // namespace

void add_path_builtins(BuiltinTable& t, const Context& ctx) {
  register_path(t, "is_absolute", [](const Invoke& c) -> Result<std::string> {
    auto p = text_arg(c, "path");
    if (!p) return std::move(p).take_error();
    // Plain JSON booleans, not quoted strings; only a leading "/" counts as absolute.
    return std::string(p->starts_with('/') ? "true" : "false");
  });
  register_path(t, "normalize", [](const Invoke& c) -> Result<std::string> {
    auto p = text_arg(c, "path");
    if (!p) return std::move(p).take_error();
    return json_text(normal(*p));
  });
  register_path(t, "join", [](const Invoke& c) -> Result<std::string> {
    auto p = joined_arg(c);
    if (!p) return std::move(p).take_error();
    return json_text(normal(*p));
  });
  register_path(t, "resolve", [](const Invoke& c) -> Result<std::string> {
    auto p = joined_arg(c);
    if (!p) return std::move(p).take_error();
    // A relative joined path lands under the working folder; an absolute one replaces it.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return error("unknown path");
    return json_text(normal(cwd / *p));
  });
  register_path(t, "dirname", [](const Invoke& c) -> Result<std::string> {
    auto p = text_arg(c, "path");
    if (!p) return std::move(p).take_error();
    fs::path path(normal(*p));
    // The root alone and "." have no parent. "a" gives ".", "/a" gives "/", and "a/b" gives "a".
    if (!path.has_relative_path() || path == ".") return error("Couldn't get the parent directory");
    fs::path parent = path.parent_path();
    return json_text(parent.empty() ? "." : parent.string());
  });
  register_path(t, "basename", [](const Invoke& c) -> Result<std::string> {
    auto p = text_arg(c, "path");
    if (!p) return std::move(p).take_error();
    fs::path name = fs::path(normal(*p)).filename();
    if (name.empty() || name == "." || name == "..") return error("Couldn't get the basename");
    std::string out = name.string();
    const Value* ext = find_arg(c, "ext");
    // The suffix is taken off only when it is shorter than the name: "notes.txt" with ext "txt"
    // gives "notes", but ".txt" stays whole.
    if (ext && ext->is_string() && !ext->as_string().empty()) {
      std::string suffix = ext->as_string().starts_with('.') ? ext->as_string() : "." + ext->as_string();
      if (out.size() > suffix.size() && out.ends_with(suffix)) out.resize(out.size() - suffix.size());
    }
    return json_text(out);
  });
  register_path(t, "extname", [](const Invoke& c) -> Result<std::string> {
    auto p = text_arg(c, "path");
    if (!p) return std::move(p).take_error();
    // "a.tar.gz" gives "gz". A name with no dot, or a leading-dot name such as ".bashrc", has no
    // extension and fails, while "a." gives an empty answer.
    fs::path ext = fs::path(normal(*p)).extension();
    if (ext.empty()) return error("Couldn't get the extension of the file");
    return json_text(ext.string().substr(1));
  });
  // The lambda holds ctx by reference, so ctx must outlive the table's entry.
  register_path(t, "resolve_directory", [&ctx](const Invoke& c) -> Result<std::string> {
    const Value* which = find_arg(c, "directory");
    if (!which || !which->is_unsigned()) return error("invalid args `directory` for command `resolve_directory`");
    // A number the switch lacks, or a folder left unset, gives an empty base and so "unknown
    // path".
    std::string base = base_directory(which->as_unsigned(), ctx);
    if (base.empty()) return error("unknown path");
    fs::path out(base);
    if (const Value* sub = find_arg(c, "path"); sub && sub->is_string() && !sub->as_string().empty()) {
      fs::path rel(sub->as_string());
      // The folder names the root: a path may not leave it.
      if (rel.is_absolute()) return error("cannot traverse directory, rewrite the path without the use of `../`");
      // Iterating yields each component, so "a/../b" is refused while "./a" is accepted.
      for (const fs::path& part : rel) {
        if (part == "..") return error("cannot traverse directory, rewrite the path without the use of `../`");
      }
      out /= rel;
    }
    // Normalizing also drops "." parts, so "notes/./a" under the base ends as the base followed by
    // "/notes/a".
    return json_text(normal(out));
  });
}

}  // namespace pw::shell
