#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::control {

// The names a mistyped `wanted` most likely meant, closest first (at most `limit`): those
// that contain it or lie within a few edits of it, letters compared without case.
std::vector<std::string> close_names(std::string_view wanted, const std::vector<std::string>& names,
                                     std::size_t limit = 5);

// Equal when ASCII letters are compared without case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace kestrune::control
