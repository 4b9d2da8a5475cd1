/*
 * Builds the placeholder page summary: the given url plus a fixed title and preview, with every
 * other field left empty.
 */
#include "commands/replies.h"

namespace pw::commands {

BrowserPageSummary placeholder_page_summary(std::string url) {
  BrowserPageSummary s;
  s.url = std::move(url);
  s.title = "Study browser ready";
  s.body_preview = "The embedded browser will open here when the student enables the research pane.";
  return s;
}

}  // namespace pw::commands
