// The basic URL parser as a state machine over the input's bytes. Only ASCII bytes steer it; the
// bytes of other characters are copied or percent-encoded whole, which equals encoding the character.
#include "url/url.h"

#include <limits>

#include "url/percent_encode.h"

namespace pw::url {

namespace {

// The parser's states. run hands each byte to the state held in state_; a state passes control by
// setting state_, and by calling back() it makes the next state see the same byte.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Given as c once pointer_ reaches the end; at returns real bytes as 0..255, so kEof never equals
// one.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "%2e" in either case counts as a dot, so "%2E%2e" is a double dot just as ".." is.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// A letter followed by ':' or '|', such as "c|"; only the ':' form counts as normalized.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The drive must end the string or be followed by '/', '\\', '?' or '#', so "c:x" does not start
// with a drive letter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// A file path holding only a normalized drive such as "C:" keeps it, so ".." cannot climb above
// the drive.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view input) {
  // The bytes at or below 0x20 are the C0 controls and the space.
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  return to_valid_utf8(out);
}

// Holds the cleaned input and walks it one byte at a time. The states share buffer_ for the piece
// being collected, and three flags for the userinfo and host.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  // Bytes are returned unsigned so that kEof (-1) stays distinct from them.
  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  // The bytes after the current one, used to check for a second '/'.
  std::string_view remaining() const {
    return pointer_ + 1 <= in_.size() ? std::string_view(in_).substr(pointer_ + 1) : std::string_view();
  }
  // The bytes from the current one on, used for the drive-letter checks.
  std::string_view from_pointer() const {
    return pointer_ <= in_.size() ? std::string_view(in_).substr(pointer_) : std::string_view();
  }
  // Steps back one byte; the loop's increment then revisits the current byte.
  void back() { --pointer_; }
  bool special() const { return is_special_scheme(url_.scheme); }
  // In a special scheme '\\' ends the authority just as '/' does.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  std::optional<Error> step(int c);
  std::optional<Error> authority(int c);
  std::optional<Error> host(int c);
  std::optional<Error> port(int c);
  std::optional<Error> file(int c);
  std::optional<Error> file_host(int c);
  void path(int c);

  std::string in_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  size_t pointer_ = 0;  // wraps below zero on a restart; the increment brings it back to 0
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> Parser::run() {
  // step is called once with c == kEof at pointer_ == in_.size() before the loop breaks, so each
  // state can flush its buffer. A state that calls back() there gets kEof again on the next pass.
  for (pointer_ = 0;; ++pointer_) {
    int c = at(pointer_);
    if (auto err = step(c)) return std::move(*err);
    if (pointer_ == in_.size()) break;
  }
  return std::move(url_);
}

std::optional<Error> Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      if (is_alpha(c)) {
        // The scheme is collected in lower case.
        buffer_ += lower(c);
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        back();
      }
      return std::nullopt;

    case State::scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += lower(c);
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::path_or_authority;
          ++pointer_;
        } else {
          // Anything else, as in "mailto:a", becomes an opaque path built up in path[0].
          url_.has_opaque_path = true;
          url_.path.assign(1, "");
          state_ = State::opaque_path;
        }
      } else {
        // No ':' came after the scheme-like start, so the input is read again from byte 0 as a
        // relative reference.
        buffer_.clear();
        state_ = State::no_scheme;
        pointer_ = std::numeric_limits<size_t>::max();  // start over
      }
      return std::nullopt;

    case State::no_scheme:
      if (!base_) return error(std::string(kRelativeWithoutBase));
      // Against a base with an opaque path, only a fragment such as "#x" resolves.
      if (base_->has_opaque_path && c != '#') return error(std::string(kRelativeWithOpaqueBase));
      if (base_->has_opaque_path) {
        url_.scheme = base_->scheme;
        url_.has_opaque_path = true;
        url_.path = base_->path;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::fragment;
      } else {
        state_ = base_->scheme != "file" ? State::relative : State::file;
        back();
      }
      return std::nullopt;

    case State::special_relative_or_authority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        back();
      }
      return std::nullopt;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        back();
      }
      return std::nullopt;

    case State::relative:
      // No base was needed to get here, since no_scheme returns an error without one.
      url_.scheme = base_->scheme;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::relative_slash;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query.reset();
          shorten_path(url_);
          state_ = State::path;
          back();
        }
      }
      return std::nullopt;

    case State::relative_slash:
      // In a special scheme "//" or "\\\\" starts a new authority; otherwise "/x" keeps the base's
      // authority but not its path.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        state_ = State::path;
        back();
      }
      return std::nullopt;

    // Used without a base of the same scheme: two slashes, one or none may come before the
    // authority.
    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        back();
      }
      return std::nullopt;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        back();
      }
      return std::nullopt;

    case State::authority:
      return authority(c);
    case State::host:
      return host(c);
    case State::port:
      return port(c);
    case State::file:
      return file(c);

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
        }
        state_ = State::path;
        back();
      }
      return std::nullopt;

    case State::file_host:
      return file_host(c);

    case State::path_start:
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') back();
      } else if (c == '?') {
        url_.query = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::fragment;
      } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') back();
      }
      return std::nullopt;

    case State::path:
      path(c);
      return std::nullopt;

    case State::opaque_path:
      if (c == '?') {
        url_.query = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::fragment;
      } else if (c != kEof) {
        // Each byte is encoded on its own against the C0 control set, so a non-ASCII byte is
        // escaped separately.
        percent_encode_into(url_.path[0], std::string(1, static_cast<char>(c)), EncodeSet::c0_control);
      }
      return std::nullopt;

    case State::query:
      if (c == '#' || c == kEof) {
        // The query is collected raw and encoded only at its end; special schemes also escape
        // '\''.
        percent_encode_into(*url_.query, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::fragment:
      if (c != kEof) percent_encode_into(*url_.fragment, std::string(1, static_cast<char>(c)), EncodeSet::fragment);
      return std::nullopt;
  }
  return std::nullopt;
}

// Collects bytes until the authority ends. At each '@' the bytes since the last one become
// userinfo; at the end the pointer moves back so that the host state reads again the bytes after
// the last '@'.
std::optional<Error> Parser::authority(int c) {
  if (c == '@') {
    // A later '@' belongs to the userinfo, so "%40" goes before the bytes since the last one:
    // "a@b@c" gives username "a%40b" and host "c".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      // Only the first ':' splits the username from the password; any later ':' is encoded into
      // the password.
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_into(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                          EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return error(std::string(kEmptyHost));
    pointer_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return std::nullopt;
}

std::optional<Error> Parser::host(int c) {
  // A ':' inside "[...]" is part of an IPv6 address, not the port separator.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return error(std::string(kEmptyHost));
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return std::move(parsed).take_error();
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = State::port;
  } else if (ends_authority(c)) {
    // The ending byte is read again by path_start.
    back();
    // Only special schemes refuse an empty host here.
    if (special() && buffer_.empty()) return error(std::string(kEmptyHost));
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return std::move(parsed).take_error();
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = State::path_start;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
  }
  return std::nullopt;
}

std::optional<Error> Parser::port(int c) {
  if (is_digit(c)) {
    buffer_ += static_cast<char>(c);
  } else if (ends_authority(c)) {
    if (!buffer_.empty()) {
      uint32_t value = 0;
      for (char d : buffer_) {
        // Checked after every digit, so a long run of digits can't overflow: "65536" is refused
        // and "0080" is 80.
        value = value * 10 + static_cast<uint32_t>(d - '0');
        if (value > 65535) return error(std::string(kInvalidPort));
      }
      auto port = static_cast<uint16_t>(value);
      if (default_port(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = port;
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    back();
  } else {
    // Any other byte, as in "h:8a", makes the port invalid.
    return error(std::string(kInvalidPort));
  }
  return std::nullopt;
}

// Starts a file URL with an empty host. Without a leading slash but with a file base, the host,
// path and query come from the base, as in the relative state.
std::optional<Error> Parser::file(int c) {
  url_.scheme = "file";
  url_.host = "";
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != kEof) {
      url_.query.reset();
      // A relative path that starts with a drive letter replaces the base path instead of
      // resolving against it.
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path(url_);
      } else {
        url_.path.clear();
      }
      state_ = State::path;
      back();
    }
  } else {
    state_ = State::path;
    back();
  }
  return std::nullopt;
}

std::optional<Error> Parser::file_host(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    back();
    // The ending byte is read again by path or path_start.
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter stays in the buffer and opens the path.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = "";
      state_ = State::path_start;
    } else {
      auto parsed = parse_host(buffer_, false);
      if (!parsed) return std::move(parsed).take_error();
      // "localhost" becomes the empty host.
      url_.host = *parsed == "localhost" ? "" : std::move(*parsed);
      buffer_.clear();
      state_ = State::path_start;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return std::nullopt;
}

// Collects one encoded segment in buffer_. At a separator, or at the end, it turns the segment
// into a path entry and handles dot segments there.
void Parser::path(int c) {
  bool slash = c == '/' || (special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    // ".." drops the last segment. At the end, or before '?' or '#', an empty segment is added:
    // "/a/b/.." gives path ["a", ""], written "/a/".
    if (is_double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot(buffer_)) {
      // The first segment of a file path, as in "c|", becomes "c:".
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
  } else {
    // '%' is not in the path set, so "%2e" stays as written and the dot checks above still see it.
    percent_encode_into(buffer_, std::string(1, static_cast<char>(c)), EncodeSet::path);
  }
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> parse(std::string_view input, const Url* base) {
  // The input and the serialized result must each fit in 2^32 - 1 bytes.
  if (input.size() > std::numeric_limits<uint32_t>::max()) return error(std::string(kTooLong));
  auto parsed = Parser(clean_input(input), base).run();
  if (parsed && parsed->href().size() > std::numeric_limits<uint32_t>::max()) return error(std::string(kTooLong));
  return parsed;
}

Result<Url> parse(std::string_view input, std::string_view base) {
  // The base string is parsed with no base of its own; if it fails, its error is the result.
  auto parsed_base = parse(base);
  if (!parsed_base) return parsed_base;
  return parse(input, &*parsed_base);
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::pathname() const {
  // An opaque path is the single string in path[0].
  if (has_opaque_path) return path.empty() ? "" : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query gives "" here, though href still writes the "?".
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Credentials appear only with a host, and the ':' only when there is a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+x:/.//p" from reading back as a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace pw::url
