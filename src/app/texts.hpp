#pragma once

#include <nlohmann/json.hpp>

#include "storage/storage_data.hpp"

namespace kestrune::app {

// Every text of the language's table as key → text, as the view receives it, with the
// page's language tag under "lang". `System` is resolved through the platform's preferred
// languages at each call.
nlohmann::json translated_texts(storage::Language language);

}  // namespace kestrune::app
