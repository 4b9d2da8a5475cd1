// The setup the study browser gives every page it shows: its zoom, and a script that lets pages fit
// the panel and hands wheel scrolling at a page's top or bottom edge back to the workspace.
#pragma once

#include <string_view>

#include "base/result.h"
#include "commands/requests.h"
#include "platform/shell/webview.h"

namespace pw::browser {

// The script runs in the shell's own script world of the view, so pages can neither see its marker
// nor reach the one command its bridge offers there.
extern const std::string_view kPageSetupScript;

// The zoom factor held between 0.5 and 3.0.
double clamp_zoom(double factor);

// Sets the view's zoom from the request, then runs the page setup script without waiting for it.
// Fails only when the zoom cannot be set; the script does not run then.
Status apply_page_setup(shell::WebView& view, const commands::BrowserViewportRequest& request);

}  // namespace pw::browser
