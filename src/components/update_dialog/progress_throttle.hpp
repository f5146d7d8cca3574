#pragma once

#include <optional>

#include "updater/update_state.hpp"

namespace kestrune::components {

// Which `Downloading` messages the dialog re-renders. Every message still reaches the shared
// state; only the drawing is paced, so a fast download does not redraw once per chunk.
class ProgressThrottle {
 public:
  enum class Decision {
    Now,   // another file, or the first message: draw at once
    Same,  // looks exactly like the last drawing: nothing to draw
    Pace,  // same file, new figure: draw when the pause since the last drawing is over
  };

  Decision offer(const updater::update_state::Downloading& next) const;
  void drawn(const updater::update_state::Downloading& shown) { last_ = shown; }
  // After a face other than the progress: the next message draws at once.
  void reset() { last_.reset(); }

 private:
  std::optional<updater::update_state::Downloading> last_;
};

}  // namespace kestrune::components
