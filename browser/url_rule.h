// The study browser's rule over web addresses: which addresses a teacher's browser policy lets the
// student see, and how a typed address becomes a full one.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "records/policy.h"

namespace pw::browser {

// Whether the study browser may show `url` under `policy`. Every doubt answers false: a disabled
// browser, an address that does not parse, any scheme but http and https, an address without a
// host. Otherwise the host is matched against `allowed_domains`: an entry matches its own host and
// every subdomain of it ("example.com" matches "www.example.com"); an IP address matches only an
// entry equal to it. Mode "blacklist" (exactly) refuses the matches instead of allowing them.
bool is_url_allowed(const records::BrowserPolicy& policy, std::string_view url);

// What a student or teacher typed as a full, serialised address: "https://" goes in front when the
// text has no "://". Fails with the URL parser's message ("empty host", "invalid port number", ...).
Result<std::string> normalize_browser_url(std::string_view text);

// The view's own empty documents, "about:blank" (a cleared view) and "about:srcdoc" (an inline frame).
bool is_blank_page(std::string_view url);

enum class NavigationVerdict {
  allow,       // inside the policy
  blank_page,  // an empty document: let it load, and report nothing, since the student did not go anywhere
  block,       // outside the policy, or no policy: cancel it and report it
};

// The answer for one navigation of the view, under the stored policy if there is one.
NavigationVerdict judge_navigation(const records::BrowserPolicy* policy, std::string_view url);

// A list entry in the form hosts are compared with: Unicode white space trimmed, ASCII lower case,
// one trailing dot removed. Empty when nothing is left, and an empty entry matches nothing.
std::string normalize_domain_entry(std::string_view entry);

}  // namespace pw::browser
