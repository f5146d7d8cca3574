#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::tunnel_helper {

// The user the helper serves: the one pkexec reports when root started it through pkexec,
// else whoever runs it. PKEXEC_UID counts only for root: an ordinary user could set it freely.
std::optional<uid_t> launching_uid(uid_t real_uid, const char* pkexec_uid);

// The user at the other end of the connected Unix stream socket `fd`, or why it is none.
std::expected<uid_t, std::string> peer_uid(int fd);

}  // namespace kestrune::tunnel_helper
