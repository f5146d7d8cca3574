/*
 * Test double that appends each notification to a public list in call order; a later notice of the
 * same kind does not replace an earlier one here.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace kestrune::platform {

class RecordingNotifier final : public Notifier {
 public:
  struct Shown {
    NoticeKind kind;
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };
  void show(NoticeKind kind, const std::string& title, const std::string& body) override {
    shown.push_back({kind, title, body});
  }
  std::vector<Shown> shown;
};

}  // namespace kestrune::platform
