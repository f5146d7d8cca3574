/*
 * Keeps a small window state next to the call log, so queries reflect earlier operations: show,
 * hide and close change the visibility, and a move changes the reported position.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace kestrune::platform::testing {

// A window double: answers from scripted values and records every operation by name
// ("minimize", "request_close", "show", "hide", "focus", "move_to(x,y)").
class ScriptedWindow final : public Window {
 public:
  // Leaves `visible` alone: a minimised window still counts as visible.
  void minimize() override { calls.emplace_back("minimize"); }
  void request_close() override {
    calls.emplace_back("request_close");
    visible = false;
  }
  void show() override {
    calls.emplace_back("show");
    visible = true;
  }
  void hide() override {
    calls.emplace_back("hide");
    visible = false;
  }
  void focus() override { calls.emplace_back("focus"); }
  bool is_visible() const override { return visible; }
  std::optional<Point> outer_position() const override { return position; }
  void move_to(Point p) override {
    // Moving to x -8, y 40 is logged as "move_to(-8,40)", without a space, so tests must compare
    // with exactly that text.
    calls.push_back("move_to(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
    position = p;
  }
  std::vector<Monitor> monitors() const override { return monitor_list; }

  bool visible = true;
  // Empty until a test sets it or move_to() runs.
  std::optional<Point> position;
  std::vector<Monitor> monitor_list;
  std::vector<std::string> calls;
};

}  // namespace kestrune::platform::testing
