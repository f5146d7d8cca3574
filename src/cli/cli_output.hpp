#pragma once

#include <cstdint>
#include <string>

#include "cli/cli_texts.hpp"
#include "control/protocol/control_protocol.hpp"

namespace kestrune::cli {

// What a person reads; `--json` prints the protocol's shapes instead.
std::string render_status(const control::Status& status, i18n::Language language);
std::string render_servers(const control::ServerList& list, i18n::Language language);
// The reason on stderr, one or two lines.
std::string render_failure(const control::Failure& failure, i18n::Language language);

std::string_view plan_text(std::uint64_t plan, i18n::Language language);

}  // namespace kestrune::cli
