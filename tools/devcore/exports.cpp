// The six C exports of the development core. No exception may cross this boundary.
#include <cstdint>
#include <string>

#include "calls.hpp"

#ifdef _WIN32
#define DEVCORE_EXPORT extern "C" __declspec(dllexport)
#else
#define DEVCORE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Texts stay valid until the same thread asks again; callers copy them at once.
const char* hand_out(std::string text) {
  thread_local std::string kept;
  kept = std::move(text);
  return kept.c_str();
}

constexpr std::string_view version =
    "kestrune development core 0.2 (local proxy; a TUN device that answers ping, no routing)";

}  // namespace

DEVCORE_EXPORT std::int32_t SetConfig(const char* document) noexcept {
  try {
    return devcore::set_config(document);
  } catch (...) {
    return -1;
  }
}

DEVCORE_EXPORT std::int32_t StartBox() noexcept {
  try {
    return devcore::start();
  } catch (...) {
    return -1;
  }
}

DEVCORE_EXPORT std::int32_t StopBox() noexcept {
  try {
    return devcore::stop();
  } catch (...) {
    return -1;
  }
}

DEVCORE_EXPORT const char* GetMessage() noexcept {
  try {
    return hand_out(devcore::message());
  } catch (...) {
    return nullptr;
  }
}

DEVCORE_EXPORT const char* GetStatus() noexcept {
  try {
    return hand_out(devcore::status());
  } catch (...) {
    return nullptr;
  }
}

DEVCORE_EXPORT const char* GetVersion() noexcept {
  try {
    return hand_out(std::string(version));
  } catch (...) {
    return nullptr;
  }
}
