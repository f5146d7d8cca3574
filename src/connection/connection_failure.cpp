/*
 * Turns a `ConnectionFailure` into display text by its cause, taking some causes from the
 * translations and others from the error the failed step left in the struct.
 */
#include "connection/connection_failure.hpp"

#include <string_view>

namespace kestrune::connection {
namespace {

constexpr std::string_view privilege_hint = "请尝试以管理员/Root权限运行程序";

// The match is case-sensitive. The caller passes the error and the core's message already joined,
// so a phrase in either one brings the hint.
bool mentions_missing_privilege(const std::string& text) {
  return text.find("operation not permitted") != std::string::npos ||
         text.find("permission denied") != std::string::npos;
}

// For example, an error shown as "start failed" with the message "permission denied" gives "start
// failed (permission denied)", then the hint on a line of its own.
std::string start_failure_text(const ConnectionFailure& failure) {
  auto text = failure.core_error ? failure.core_error->display() : std::string();
  if (!failure.core_message.empty()) text += " (" + failure.core_message + ")";
  if (mentions_missing_privilege(text)) {
    text += "\n";
    text += privilege_hint;
  }
  return text;
}

}  // namespace

bool is_notice(FailureCause cause) {
  return cause == FailureCause::NoServerSelected || cause == FailureCause::CoreStopFailed;
}

std::string failure_text(const ConnectionFailure& failure, const i18n::Translations& tr) {
  switch (failure.cause) {
    case FailureCause::NoServerSelected:
      return std::string(tr.error_select_server_first());
    case FailureCause::ServerAddressUnknown:
      return std::string(tr.error_server_ip_unknown());
    case FailureCause::NotSignedIn:
      return std::string(tr.error_not_logged_in());
    case FailureCause::SessionExpired:
      return std::string(tr.error_session_expired());
    case FailureCause::KeyExchangeFailed:
      return failure.key_error ? failure.key_error->display() : std::string();
    case FailureCause::CoreStartFailed:
      return start_failure_text(failure);
    case FailureCause::CoreConfigFailed:
    case FailureCause::CoreStopFailed:
      return failure.core_error ? failure.core_error->display() : std::string();
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

}  // namespace kestrune::connection
