/*
 * Pins down the exact text a connection failure is shown with, whether it counts as a passing
 * notice, and which server code it keeps. A failure is built from a bare cause, a key exchange
 * error or a core error with an optional message, and failure_text turns it into words. Bare
 * causes take their text from the translations, while the key exchange and core errors here read
 * in Chinese even with the English ones.
 */
#include <gtest/gtest.h>

#include "connection/connection_failure.hpp"

namespace {

using namespace kestrune;
using connection::ConnectionFailure;
using connection::FailureCause;
using vpn::UdpClientError;
using vpn::VpnError;

// For key exchange and core errors the error's kind picks the leading words, not the cause: a
// config failure caused by a library that didn't load reads as a load failure. The error's message
// follows after a colon, and a timeout with an empty message has no colon. The core's own message
// comes last, in brackets, so "x" with "port in use" ends in "x (port in use)".
TEST(ConnectionFailureText, EachCauseReadsAsTheUserIsShownIt) {
  const auto en = i18n::translations(i18n::Language::En);
  // The server code takes no part in the text: code 3 with "token expired" shows just the message.
  // The search for missing rights is case-sensitive, so "permission denied" brings the hint on a
  // second line and "Permission Denied" does not.
  struct Case {
    ConnectionFailure failure;
    std::string text;
    // True for the missing selection and for a failed stop, false for the rest. The service shows
    // those two beside the connection state instead of turning it into an error.
    bool notice;
  } cases[] = {
      {ConnectionFailure::of(FailureCause::NoServerSelected), "Please select a server first", true},
      {ConnectionFailure::of(FailureCause::ServerAddressUnknown), "Server IP unknown", false},
      {ConnectionFailure::of(FailureCause::NotSignedIn), "Not logged in", false},
      {ConnectionFailure::of(FailureCause::SessionExpired), "Session expired, please login again", false},
      {ConnectionFailure::key_exchange({UdpClientError::Kind::Timeout, ""}), "超时", false},
      {ConnectionFailure::key_exchange({UdpClientError::Kind::Rejected, "access denied", 0}),
       "服务器拒绝: access denied", false},
      {ConnectionFailure::key_exchange({UdpClientError::Kind::Unknown, "token expired", 3}), "未知错误: token expired",
       false},
      {ConnectionFailure::core(FailureCause::CoreConfigFailed, {VpnError::Kind::Config, "bad"}), "配置错误: bad",
       false},
      {ConnectionFailure::core(FailureCause::CoreConfigFailed, {VpnError::Kind::LibraryLoad, "no libbox.so"}),
       "库加载失败: no libbox.so", false},
      {ConnectionFailure::core(FailureCause::CoreStartFailed, {VpnError::Kind::Start, "port in use"}),
       "启动失败: port in use", false},
      {ConnectionFailure::core(FailureCause::CoreStartFailed, {VpnError::Kind::Start, "x"}, "port in use"),
       "启动失败: x (port in use)", false},
      // The hint follows when the error or the core's message points at missing rights.
      {ConnectionFailure::core(FailureCause::CoreStartFailed, {VpnError::Kind::Start, "tun"},
                               "operation not permitted"),
       "启动失败: tun (operation not permitted)\n请尝试以管理员/Root权限运行程序", false},
      {ConnectionFailure::core(FailureCause::CoreStartFailed, {VpnError::Kind::Start, "permission denied"}),
       "启动失败: permission denied\n请尝试以管理员/Root权限运行程序", false},
      {ConnectionFailure::core(FailureCause::CoreStartFailed, {VpnError::Kind::Start, "Permission Denied"}),
       "启动失败: Permission Denied", false},
      {ConnectionFailure::core(FailureCause::CoreStopFailed, {VpnError::Kind::Stop, "busy"}), "停止失败: busy", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection::failure_text(c.failure, en), c.text) << c.text;
    EXPECT_EQ(connection::is_notice(c.failure.cause), c.notice) << c.text;
  }
}

// Zero is a code like any other and must not be taken for a missing one. Without a code in the key
// exchange error, or without a key exchange at all, the result is empty.
TEST(ConnectionFailureCode, KeepsTheKeyServersOwnCode) {
  EXPECT_EQ(ConnectionFailure::key_exchange({UdpClientError::Kind::Unknown, "token expired", 3}).server_code(), 3);
  EXPECT_EQ(ConnectionFailure::key_exchange({UdpClientError::Kind::Rejected, "no", 0}).server_code(), 0);
  EXPECT_EQ(ConnectionFailure::key_exchange({UdpClientError::Kind::Timeout, ""}).server_code(), std::nullopt);
  EXPECT_EQ(ConnectionFailure::of(FailureCause::SessionExpired).server_code(), std::nullopt);
}

}  // namespace
