/*
 * Compares a progress message with the last one drawn, not the last one received, so small steps
 * add up until the shown text changes.
 */
#include "components/update_dialog/progress_throttle.hpp"

#include "components/update_dialog/update_view.hpp"

namespace kestrune::components {

ProgressThrottle::Decision ProgressThrottle::offer(const updater::update_state::Downloading& next) const {
  if (!last_ || last_->current != next.current || last_->total != next.total ||
      last_->current_file != next.current_file) {
    return Decision::Now;
  }
  // 42.51 and 42.54 both read 42.5 and give Same; 42.5 and 42.6 give Pace.
  return percent_text(last_->progress) == percent_text(next.progress) ? Decision::Same : Decision::Pace;
}

}  // namespace kestrune::components
