// What the workflow asks of the two subsystems beside it. Each is implemented where its behaviour
// lives: the lockdown gate by the lockdown (lockdown/lockdown.h), the study-browser port by the
// study browser (browser/study_browser.h); this library links neither.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/command.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"

namespace pw::workflow {

// The lockdown as the workflow passes it: the block reason (which the dispatcher reads too), the
// keyboard guard's state and the assignment environment.
class LockdownGate : public commands::BlockReason {
 public:
  // Whether the keyboard guard's hook is in place.
  virtual bool keyboard_hook_active() const = 0;
  // "Software input blocking active" and its two other forms.
  virtual std::string input_monitoring_status() const = 0;
  // Applies the assignment's environment for every assignment the workflow opens; none releases
  // it (a session closed). Fails only with a text for the student.
  virtual Status apply_assignment_lockdown(shell::AppHandle& app, const records::Assignment* assignment) = 0;
  // Held while the export dialog is open, so the watchdog leaves the dialog alone.
  virtual void set_lockdown_suspended(bool on) = 0;
};

// The study browser as the workflow moves it from assignment to assignment.
class StudyBrowserPort {
 public:
  virtual ~StudyBrowserPort() = default;
  // Binds the browser to the assignment's id and browser policy. Answers whether either changed;
  // the page it showed is then forgotten.
  virtual bool follow_assignment(shell::AppHandle& app, const records::Assignment& assignment) = 0;
  // Hides the view, when there is one, and blanks it. Answers whether there was one.
  virtual bool put_view_away(shell::AppHandle& app) = 0;
  // Forgets the assignment, the page and the view's placement (a session closed).
  virtual void forget_assignment(shell::AppHandle& app) = 0;
  // "https://" added when there is no scheme, then the parser's normal form, or its error.
  virtual Result<std::string> normalize_url(std::string_view text) const = 0;
};

}  // namespace pw::workflow
