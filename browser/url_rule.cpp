#include "browser/url_rule.h"

#include "base/unicode.h"
#include "url/url.h"

namespace pw::browser {

namespace {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "example.com." names the same host as "example.com".
void drop_one_trailing_dot(std::string& host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
}

// The parser turns every host whose last label is a number into a dotted IPv4 address, so only an
// IPv4 address ends in an all-digit label; IPv6 hosts keep their brackets.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  std::string_view last = host.substr(host.rfind('.') + 1);
  return !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
}

bool host_matches(std::string_view host, std::string_view entry) {
  if (entry.empty()) return false;
  if (host == entry) return true;
  if (is_ip_address(host)) return false;  // "0.1" is no parent of "10.0.0.1"
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::string normalize_domain_entry(std::string_view entry) {
  std::string out = ascii_lowercase(trim_unicode_white_space(entry));
  drop_one_trailing_dot(out);
  return out;
}

bool is_url_allowed(const records::BrowserPolicy& policy, std::string_view url) {
  if (!policy.browser_enabled) return false;
  auto parsed = url::parse(url);
  if (!parsed) return false;
  // Only web pages can be allowed: a block list must not open file:, data: or custom schemes.
  if (parsed->scheme != "http" && parsed->scheme != "https") return false;
  if (!parsed->host) return false;
  std::string host = ascii_lowercase(*parsed->host);
  drop_one_trailing_dot(host);
  if (host.empty()) return false;

  bool matched = false;
  for (const auto& entry : policy.allowed_domains) {
    if (host_matches(host, normalize_domain_entry(entry))) {
      matched = true;
      break;
    }
  }
  return policy.mode == "blacklist" ? !matched : matched;
}

Result<std::string> normalize_browser_url(std::string_view text) {
  std::string candidate = text.find("://") != std::string_view::npos ? std::string(text) : "https://" + std::string(text);
  auto parsed = url::parse(candidate);
  if (!parsed) return std::move(parsed).take_error();
  return parsed->href();
}

bool is_blank_page(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || parsed->scheme != "about" || !parsed->has_opaque_path || parsed->host) return false;
  if (!parsed->username.empty() || !parsed->password.empty()) return false;
  if (parsed->path[0] == "blank") return true;
  return parsed->path[0] == "srcdoc" && !parsed->query;
}

NavigationVerdict judge_navigation(const records::BrowserPolicy* policy, std::string_view url) {
  if (is_blank_page(url)) return NavigationVerdict::blank_page;
  if (policy && is_url_allowed(*policy, url)) return NavigationVerdict::allow;
  return NavigationVerdict::block;
}

}  // namespace pw::browser
