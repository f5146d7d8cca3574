#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace kestrune::tunnel_helper {

// Whether `file` and every folder above it are safe from other users: each owned by root or
// `owner`, none writable by other users (a group-writable entry only for root's group). A
// sticky folder further up (such as /tmp) is allowed, since others cannot replace what is in
// it; the file's own folder never is. The error names the first entry that fails.
std::expected<void, std::string> check_trusted_location(const std::filesystem::path& file, uid_t owner);

}  // namespace kestrune::tunnel_helper
