#pragma once

#include <cstdint>
#include <string>

namespace kestrune::platform {

// Notifications of one kind replace each other on screen.
enum class NoticeKind : std::uint8_t { Connection, Update };

// The desktop's notification service.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Never blocks the caller; a desktop without the service shows nothing.
  virtual void show(NoticeKind kind, const std::string& title, const std::string& body) = 0;
};

}  // namespace kestrune::platform
