#pragma once

#include <string_view>

namespace kestrune::cli {

// True when the program's first argument is one of the command line's subcommands.
bool is_subcommand(std::string_view word);

// Runs `kestrune <subcommand> ...` against the running client; returns the exit code:
// 0 done, 1 failed (the reason on stderr), 2 usage error, 3 no running client.
int run(int argc, char** argv);

inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_no_client = 3;

}  // namespace kestrune::cli
