#include "service/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/hex.h"
#include "service/curl_library.h"

namespace pw::service {

namespace {

void append_escaped_byte(std::string& out, unsigned char b) {
  out += '%';
  out += hex_digit_upper(b >> 4);
  out += hex_digit_upper(b);
}

// Collects the answer up to the limit; past it the transfer stops with a write error, so an endless
// answer cannot grow memory until the time-out.
struct BodySink {
  std::string* body;
  size_t limit;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (n > sink->limit - std::min(sink->limit, sink->body->size())) return CURL_WRITEFUNC_ERROR;
  sink->body->append(data, n);
  return n;
}

// The pieces of a body as curl reads them: where the next byte comes from.
struct PieceReader {
  const std::vector<std::string_view>* pieces;
  size_t piece = 0;
  size_t offset = 0;
};

size_t read_pieces(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<PieceReader*>(user);
  const size_t room = size * count;
  size_t n = 0;
  while (n < room && r->piece < r->pieces->size()) {
    const std::string_view piece = (*r->pieces)[r->piece];
    const size_t take = std::min(room - n, piece.size() - r->offset);
    std::memcpy(buffer + n, piece.data() + r->offset, take);
    n += take;
    r->offset += take;
    if (r->offset == piece.size()) {
      ++r->piece;
      r->offset = 0;
    }
  }
  return n;
}

// Only a rewind to the start is ever needed (a request sent again on a fresh connection).
int seek_pieces(void* user, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  auto* r = static_cast<PieceReader*>(user);
  r->piece = 0;
  r->offset = 0;
  return CURL_SEEKFUNC_OK;
}

struct CurlDeleter {
  const CurlLibrary* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};
struct SlistDeleter {
  const CurlLibrary* lib;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// The address without the user name and password it may carry: errors reach standard error and the
// debug log, and a password must not.
std::string without_credentials(std::string_view url) {
  // Without a scheme the whole text up to the path is read as the authority.
  const size_t scheme_end = url.find("://");
  const size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#\\", host_start), url.size());
  const size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < host_start) return std::string(url);
  return std::string(url.substr(0, host_start)) + "***" + std::string(url.substr(at));
}

// The address as an error shows it: credentials hidden, control characters escaped, so the message
// stays one line.
std::string shown_url(std::string_view url) {
  std::string out;
  for (unsigned char b : without_credentials(url)) {
    if (is_control(b)) append_escaped_byte(out, b);
    else out += static_cast<char>(b);
  }
  return out;
}

std::string network_error(std::string_view url) {
  return "network error: error sending request for url (" + shown_url(url) + ")";
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

struct CurlUrlDeleter {
  const CurlLibrary* lib;
  void operator()(CURLU* u) const { lib->url_cleanup(u); }
};

// True when curl's own reading of the address finds a user name or password in it.
bool curl_sees_credentials(const CurlLibrary& lib, CURLU* u) {
  char* part = nullptr;
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (lib.url_get(u, which, &part, 0) == CURLUE_OK) {
      lib.free(part);
      return true;
    }
  }
  return false;
}

}  // namespace

// An address must name its scheme, carry no credentials and no control characters: a guessed
// scheme, a user name in the origin or a line break in a header would each reach somewhere the
// caller did not mean.
bool is_valid_request_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    return false;
  }
  size_t scheme_end;
  if (starts_with_ignoring_case(url, "http://")) scheme_end = 7;
  else if (starts_with_ignoring_case(url, "https://")) scheme_end = 8;
  else return false;
  std::string_view rest = url.substr(scheme_end);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

namespace {

// Appends one header line; false when curl could not allocate it.
bool add_header(const CurlLibrary& lib, std::unique_ptr<curl_slist, SlistDeleter>& list, const char* line) {
  curl_slist* next = lib.slist_append(list.get(), line);
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

}  // namespace

Result<HttpResponse> send_http(const HttpRequest& request, std::chrono::milliseconds timeout) {
  if (!is_valid_request_url(request.url)) return error(network_error(request.url));
  const CurlLibrary* loaded = curl_library();
  if (!loaded) return error("builder error");
  const CurlLibrary& lib = *loaded;
  std::unique_ptr<CURLU, CurlUrlDeleter> url(lib.url(), CurlUrlDeleter{&lib});
  if (!url) return error("builder error");
  // Dot segments stay as built: the path is assembled segment by segment already.
  if (lib.url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
      curl_sees_credentials(lib, url.get())) {
    return error(network_error(request.url));
  }
  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init(), CurlDeleter{&lib});
  if (!curl) return error("builder error");
  CURL* c = curl.get();

  // Header lines replace curl's defaults; an empty "Expect:" suppresses "100-continue", which
  // would cost a round trip or a one-second stall on every larger body.
  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&lib});
  if (!add_header(lib, headers, "accept: */*") || !add_header(lib, headers, "Expect:")) return error("builder error");
  const bool has_json = request.json_body || request.json_body_pieces;
  if (has_json && !add_header(lib, headers, "content-type: application/json")) return error("builder error");

  HttpResponse response;
  BodySink sink{&response.body, kMaxAnswerBytes};
  bool configured =
      lib.easy_setopt(c, CURLOPT_CURLU, url.get()) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      // A redirect is an answer like any other: following it would send the body somewhere else.
      lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      // Never credentials: no .netrc, no authentication scheme.
      lib.easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE)) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L) == CURLE_OK &&
      // A declared length past the limit fails before any byte is read.
      lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes)) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
      // Threads of the blocking pool call this; no signal-based DNS time-outs.
      lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // The path is built segment by segment already; curl must not rewrite "." or "..".
      lib.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
      lib.easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  PieceReader piece_reader{request.json_body_pieces ? &*request.json_body_pieces : nullptr};
  if (configured && request.method == "POST" && !request.json_body && request.json_body_pieces) {
    // The length is known up front, so the body goes out with a Content-Length, exactly as the
    // same bytes in one text would.
    curl_off_t size = 0;
    for (std::string_view piece : *request.json_body_pieces) size += static_cast<curl_off_t>(piece.size());
    configured = lib.easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_READFUNCTION, read_pieces) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_READDATA, &piece_reader) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_SEEKFUNCTION, seek_pieces) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_SEEKDATA, &piece_reader) == CURLE_OK;
  } else if (configured && request.method == "POST") {
    // The body outlives the transfer, so curl reads it in place: a large snapshot is not copied.
    static const char kEmpty[] = "";
    const char* body = request.json_body ? request.json_body->c_str() : kEmpty;
    const size_t size = request.json_body ? request.json_body->size() : 0;
    configured = lib.easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)) == CURLE_OK &&
                 lib.easy_setopt(c, CURLOPT_POSTFIELDS, body) == CURLE_OK;
  } else if (configured && request.method != "GET") {
    configured = lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  }
  if (!configured) return error("builder error");

  if (lib.easy_perform(c) != CURLE_OK) return error(network_error(request.url));
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
  }
  return std::to_string(status) + " " + reason;
}

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  if (segment == "." || segment == "..") {
    for (size_t i = 0; i < segment.size(); ++i) out += "%2E";
    return out;
  }
  for (unsigned char b : segment) {
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                b == '_' || b == '~';
    if (keep) out += static_cast<char>(b);
    else append_escaped_byte(out, b);
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  auto encode = [&out](std::string_view s) {
    for (unsigned char b : s) {
      if (b == ' ') out += '+';
      else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
               b == '.' || b == '_')
        out += static_cast<char>(b);
      else append_escaped_byte(out, b);
    }
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    encode(pairs[i].first);
    out += '=';
    encode(pairs[i].second);
  }
  return out;
}

}  // namespace pw::service
