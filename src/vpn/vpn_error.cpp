/*
 * Builds the text shown for a tunnel-core failure by putting a prefix for its kind before the
 * message.
 */
#include "vpn/vpn_error.hpp"

namespace kestrune::vpn {

std::string VpnError::display() const {
  switch (kind) {
    case Kind::Config:
      return "配置错误: " + message;
    case Kind::Start:
      return "启动失败: " + message;
    case Kind::Stop:
      return "停止失败: " + message;
    case Kind::LibraryLoad:
      return "库加载失败: " + message;
  }
  return message;
}

}  // namespace kestrune::vpn
