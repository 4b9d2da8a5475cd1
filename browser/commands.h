// The study browser's command bodies: placing and hiding its view, navigation, reload, history,
// find and edge scrolling. All run on the UI thread; the command surface has made the
// virtual-machine check before each body that needs it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "browser/state.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"

namespace pw::browser {

using FindAssignment = std::function<Result<records::Assignment>(std::string_view assignment_id)>;

// Names of the view's one page-side command and the check of its arguments: an object whose
// "request" holds a numeric "delta_y".
inline constexpr std::string_view kEdgeScrollCommand = "browser_edge_scroll";
bool edge_scroll_arguments_valid(const json::Value& args);

// The bodies take the study browser's state from the application: their commands take the argument
// "browser", so the dispatcher has made sure the shell holds it.
Result<commands::BrowserCommandResponse> sync_browser_view(const FindAssignment& find,
                                                           const commands::BrowserViewportRequest& request,
                                                           shell::AppHandle& app);
Status hide_browser_view(shell::AppHandle& app);

Result<commands::BrowserCommandResponse> navigate_browser(const FindAssignment& find,
                                                          const commands::NavigateBrowserRequest& request,
                                                          shell::AppHandle& app);
Result<commands::BrowserCommandResponse> browser_reload(shell::AppHandle& app);
Result<commands::BrowserCommandResponse> browser_history_back(shell::AppHandle& app);
Result<commands::BrowserCommandResponse> browser_history_forward(shell::AppHandle& app);
Result<commands::BrowserCommandResponse> browser_find(const commands::BrowserFindRequest& request, shell::AppHandle& app);
Status browser_edge_scroll(const commands::BrowserEdgeScrollRequest& request, shell::AppHandle& app);

// After the assignment or its browser policy changed: the view, when there is one, is hidden and
// shows an empty page. Failures are ignored. Answers whether there was a view.
bool reset_browser_view(shell::AppHandle& app);

// The page that placed the view is gone (its process ended; it is loaded again, or given up): the
// view goes too, with its process and whatever it was showing or loading, and the page it no longer
// shows is forgotten with the label of a navigation still pending. The page that comes back then
// finds no view, as at a start, and its first placement creates one on the address it asks for.
Status close_browser_view(shell::AppHandle& app);

}  // namespace pw::browser
