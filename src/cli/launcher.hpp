#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kestrune::cli {

// The arguments a started client gets: hidden with a display, the browser mode without one
// (its address is what `kestrune show` then prints).
std::vector<std::string> start_arguments(bool has_display);

// True when the environment names a display to open a window on.
bool display_available();

// Starts this program with `arguments` in a session of its own, detached from the terminal,
// so that it outlives the command. Returns its process id.
std::expected<int, std::string> launch_client(const std::vector<std::string>& arguments);

// True while the started process has not ended; its exit status otherwise.
std::expected<void, int> still_running(int pid);

}  // namespace kestrune::cli
