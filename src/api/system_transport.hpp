#pragma once

#include <memory>
#include <stop_token>

#include "api/http.hpp"

namespace kestrune::api {

// The platform's HTTP client with the system's TLS and CA store (libcurl on Linux, WinHTTP on
// Windows) and the default limits. A stop request ends transfers in flight (shutdown).
std::shared_ptr<HttpTransport> make_system_transport(std::stop_token stop = {});

}  // namespace kestrune::api
