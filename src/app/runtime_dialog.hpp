#pragma once

#include <string>

#include "platform/web_runtime.hpp"
#include "storage/storage_data.hpp"

namespace kestrune::app {

// The dialogs shown when the web engine is missing, in the user's language, naming the
// component the platform needs (and the package that provides it, where there is one).
struct RuntimeDialogTexts {
  std::string caption;
  std::string missing;  // the Yes/No question
  std::string manual;   // the browser could not be opened; the address follows
};

RuntimeDialogTexts runtime_dialog_texts(storage::Language language, const platform::WebEngineComponent& engine);

}  // namespace kestrune::app
