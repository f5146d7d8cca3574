#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "i18n/translations.hpp"
#include "vpn/udp_protocol.hpp"
#include "vpn/vpn_error.hpp"

namespace kestrune::connection {

enum class FailureCause {
  NoServerSelected,      // connect without a selection; the tunnel state is left as it is
  ServerAddressUnknown,  // no selection or no `ip` on reconnect, no `ip` on connect
  NotSignedIn,           // no stored access token
  KeyExchangeFailed,     // the key server's answer, or none
  SessionExpired,        // the key server asked for a renewal and the renewal failed
  CoreConfigFailed,
  CoreStartFailed,
  CoreStopFailed,  // shown beside the state; the procedure goes on
};

// Why a procedure did not end where the user wanted, with what the failed step reported.
struct ConnectionFailure {
  FailureCause cause;
  std::optional<vpn::UdpClientError> key_error;  // KeyExchangeFailed
  std::optional<vpn::VpnError> core_error;       // CoreConfigFailed, CoreStartFailed, CoreStopFailed
  std::string core_message;                      // the core's latest message after a failed start

  static ConnectionFailure of(FailureCause cause) { return {cause, std::nullopt, std::nullopt, {}}; }
  static ConnectionFailure key_exchange(vpn::UdpClientError error) {
    return {FailureCause::KeyExchangeFailed, std::move(error), std::nullopt, {}};
  }
  static ConnectionFailure core(FailureCause cause, vpn::VpnError error, std::string message = {}) {
    return {cause, std::nullopt, std::move(error), std::move(message)};
  }

  // The key server's own error code, when it answered with an error datagram.
  std::optional<std::uint16_t> server_code() const { return key_error ? key_error->server_code : std::nullopt; }
  bool operator==(const ConnectionFailure&) const = default;
};

// A notice of the panel rather than the tunnel's error state.
bool is_notice(FailureCause cause);

// The text the user reads. The key exchange's and the core's own texts pass unchanged; a
// failed start adds the core's message and, when it points at missing rights, a hint.
std::string failure_text(const ConnectionFailure& failure, const i18n::Translations& tr);

}  // namespace kestrune::connection
