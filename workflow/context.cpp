/*
 * Runs the injected wait hook, or sleeps the calling thread when none is set.
 */
#include "workflow/context.h"

#include <thread>

namespace pw::workflow {

void WorkflowContext::wait_out_apply_delay(std::chrono::milliseconds delay) const {
  if (wait_before_apply) wait_before_apply(delay);
  else std::this_thread::sleep_for(delay);
}

}  // namespace pw::workflow
