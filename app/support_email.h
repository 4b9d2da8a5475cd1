// open_support_email: hands a prepared e-mail link for the support mailbox to the desktop's mail
// handler.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::app {

// The desktop's opener, at a fixed path: never looked up through PATH, which the environment controls.
inline constexpr const char* kLinkOpener = "/usr/bin/xdg-open";

// "mailto:" followed by the support address, a build setting.
std::string_view support_mailto_prefix();

// Accepts only a link to the support mailbox: it begins with `prefix` (byte for byte), the address
// ends there ("?" or nothing follows), no header field adds recipients (to, cc, bcc), and every
// byte is printable ASCII, as a percent-encoded URL is.
Status check_support_link(std::string_view url, std::string_view prefix);

// Starts `program` with `argument` as its one argument, standard handles inherited and every other
// descriptor closed, the umask the user started the program with, no signal blocked and none handled
// by this program's handlers, even before the exec; does not wait for it (the blocking pool reaps
// it). Answers its process id or the system's error text.
Result<pid_t> start_detached_program(const char* program, std::string_view argument);

// The command body: checks the link, then starts the opener with it.
Status open_support_email(std::string_view url, std::string_view prefix = support_mailto_prefix(),
                          const char* opener = kLinkOpener);

}  // namespace pw::app
