// The HTTP transport of the teacher-service client: one blocking request per call, nothing kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace pw::service {

inline constexpr std::chrono::milliseconds kServiceTimeout{10'000};
// The service's answers are small records; a longer answer is a transport failure.
inline constexpr size_t kMaxAnswerBytes = 8u << 20;

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::optional<std::string> json_body;  // sent as "application/json" when present
  // Without json_body, a JSON body sent from these pieces in order, none of them copied first
  // (a large snapshot refers to its history where it was read); the caller keeps them alive.
  std::optional<std::vector<std::string_view>> json_body_pieces = std::nullopt;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Sends one request on a connection of its own. A transport failure (no connection, invalid URL,
// an answer longer than kMaxAnswerBytes, the time-out for request and answer together) is
// "network error: error sending request for url (URL)", the URL with control characters escaped;
// a client that cannot be set up is "builder error". Redirects are not followed: any status,
// 3xx included, is a success here.
Result<HttpResponse> send_http(const HttpRequest& request, std::chrono::milliseconds timeout = kServiceTimeout);

// http or https named explicitly, a host part without user name or password, no control characters.
// send_http refuses any other address before connecting.
bool is_valid_request_url(std::string_view url);

bool is_success_status(long status);
// The code, a blank and its standard reason phrase: "404 Not Found"; "<unknown status code>" as
// the phrase of a code that has none. Never the phrase the server sent.
std::string status_text(long status);

// One path segment: every byte outside the unreserved set, and "." or ".." as a whole, escaped,
// so an id can neither add segments nor start a query.
std::string encode_path_segment(std::string_view segment);
// application/x-www-form-urlencoded: blank as "+", letters, digits and "*-._" kept, the rest %XX.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace pw::service
