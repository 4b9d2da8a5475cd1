// What the student is told when the study browser could not load a page: a line for the status and
// the page the view shows in its place.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/shell/webview.h"

namespace pw::browser {

// How long a page of the study view may take to answer before it counts as not answering: long
// enough for a slow site, short enough that the student is not left waiting on a blank view.
inline constexpr std::chrono::seconds kPageAnswerTimeout{20};

// The reason in plain words, "no connection" for instance.
std::string load_failure_reason(shell::LoadFailure failure);
// "Could not load " + the address's host (the whole address when it has none) + ": " + the reason + ".";
// "The page stopped unexpectedly." for a page whose web process ended.
std::string load_failure_message(std::string_view url, shell::LoadFailure failure);
// A page of its own (no script, nothing fetched) naming the address and the reason; for a page whose
// web process ended, "The page stopped unexpectedly" and the address.
std::string load_failure_page(std::string_view url, shell::LoadFailure failure);

}  // namespace pw::browser
