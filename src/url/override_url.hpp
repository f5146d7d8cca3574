#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrune::url {

// The one check for a service address taken from the environment (KESTRUNE_API_BASE,
// KESTRUNE_WEB_BASE, KESTRUNE_UPDATE_URL): https anywhere, plain http only for a loopback host,
// and no user name, password, query or fragment. The result has no trailing slash; the error is
// the reason for refusing it.
std::expected<std::string, std::string> check_override_url(std::string_view url);

// "localhost", "[::1]" or a dotted 127.0.0.0/8 address.
bool is_loopback_host(std::string_view host);

}  // namespace kestrune::url
