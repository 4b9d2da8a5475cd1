// A web address parsed and serialised the way browsers do (the WHATWG URL Standard).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pw::url {

// The failure texts of parse(); callers show them to the user as they are.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidDomainName = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  // The serialised host: a domain, dotted IPv4, bracketed IPv6, an opaque host or "".
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // none when absent or equal to the scheme's default
  // An opaque path ("mailto:x", "about:blank") is the single segment of `path`.
  bool has_opaque_path = false;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  std::string href() const;
  std::string hostname() const { return host.value_or(""); }
  std::string host_and_port() const;  // as the JavaScript URL's `host`
  std::string pathname() const;
  std::string search() const;  // "" or "?" and the query
  std::string hash() const;    // "" or "#" and the fragment

  bool operator==(const Url&) const = default;
};

// Parses `input` against an optional base address.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; a base that does not parse fails with its own error text.
Result<Url> parse(std::string_view input, std::string_view base);

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses a host as found between "//" and the path; `is_opaque` for non-special schemes.
// Answers its serialisation.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace pw::url
