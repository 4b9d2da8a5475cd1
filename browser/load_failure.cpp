#include "browser/load_failure.h"

#include <cctype>

#include "base/html_text.h"
#include "url/url.h"

namespace pw::browser {

namespace {

std::string host_of(std::string_view url) {
  auto parsed = url::parse(url);
  std::string host = parsed ? parsed->hostname() : std::string();
  return host.empty() ? std::string(url) : host;
}

// Light whatever the application's theme: the view shows pages from outside, which are light too.
constexpr std::string_view kPageStyle =
    "html{color-scheme:light}"
    // A host or an address of any length wraps: the view never scrolls sideways for them.
    "body{margin:0;background:#f4f3ef;color:#1d2230;font:16px/1.5 system-ui,sans-serif;overflow-wrap:anywhere}"
    "main{max-width:36em;margin:0 auto;padding:10vh 24px 24px}"
    "h1{margin:0 0 12px;font-size:22px;line-height:1.3}"
    "p{margin:0 0 12px}"
    ".address{padding:8px 12px;border:1px solid #cfcbc2;border-radius:6px;background:#fff;"
    "font-family:ui-monospace,monospace;font-size:14px}"
    ".hint{color:#4a5060}";

}  // namespace

std::string load_failure_reason(shell::LoadFailure failure) {
  switch (failure) {
    case shell::LoadFailure::NoConnection: return "no connection";
    case shell::LoadFailure::Refused: return "the site refused the connection";
    case shell::LoadFailure::UnknownHost: return "no site has that name";
    case shell::LoadFailure::Insecure: return "its secure connection could not be trusted";
    case shell::LoadFailure::TimedOut: return "the site did not answer in time";
    case shell::LoadFailure::RestrictedPort: return "this port is not allowed";
    case shell::LoadFailure::Crashed: return "the page stopped unexpectedly";
    case shell::LoadFailure::Other: break;
  }
  return "the page could not be opened";
}

std::string load_failure_message(std::string_view url, shell::LoadFailure failure) {
  // The page had loaded: it was no address that failed.
  if (failure == shell::LoadFailure::Crashed) return "The page stopped unexpectedly.";
  return "Could not load " + host_of(url) + ": " + load_failure_reason(failure) + ".";
}

std::string load_failure_page(std::string_view url, shell::LoadFailure failure) {
  if (failure == shell::LoadFailure::Crashed) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page stopped</title><style>" +
           std::string(kPageStyle) + "</style></head><body><main><h1>The page stopped unexpectedly</h1><p class=\"address\">" +
           html_text(url) + "</p><p class=\"hint\">Reload opens it again.</p></main></body></html>";
  }
  std::string host = html_text(host_of(url));
  std::string reason = load_failure_reason(failure);
  reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  // The title stands beside the address and the status in the panel's line, which name the rest.
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page not loaded</title><style>" + std::string(kPageStyle) + "</style></head><body><main><h1>Could not load " + host +
         "</h1><p class=\"reason\">" + html_text(reason) + ".</p><p class=\"address\">" + html_text(url) +
         "</p><p class=\"hint\">Check the address, or try again with Reload.</p></main></body></html>";
}

}  // namespace pw::browser
