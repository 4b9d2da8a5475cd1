// The study browser as the workflow moves it from assignment to assignment.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"
#include "workflow/ports.h"

namespace pw::browser {

// Works on the state the shell manages ("browser") and on the view, when they are there.
class StudyBrowser final : public workflow::StudyBrowserPort {
 public:
  bool follow_assignment(shell::AppHandle& app, const records::Assignment& assignment) override;
  bool put_view_away(shell::AppHandle& app) override;
  void forget_assignment(shell::AppHandle& app) override;
  Result<std::string> normalize_url(std::string_view text) const override;
};

}  // namespace pw::browser
