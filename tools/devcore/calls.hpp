#pragma once

#include <cstdint>
#include <string>

// The process's box behind the six exports. A header apart from box.hpp, so that the exports'
// file sees no system header: Windows declares a GetVersion of its own.
namespace devcore {

std::int32_t set_config(const char* document);
std::int32_t start();
std::int32_t stop();
std::string message();
std::string status();

}  // namespace devcore
