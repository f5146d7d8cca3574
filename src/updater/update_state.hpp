/*
 * Defines one small struct per updater state and joins them in the UpdateState variant, so a state
 * carries just the data that belongs to it. Every struct has a defaulted comparison, which makes
 * whole UpdateState values comparable.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kestrune::updater {

// The updater's state; also the message type of the progress channel.
// The variant order is the published tag order (0 to 8).
namespace update_state {
// First in the variant, so a default-constructed UpdateState is Idle.
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct Comparing {
  bool operator==(const Comparing&) const = default;
};
// file_count and total_size cover the files that need updating, not the whole manifest. The
// manager fills total_size with the sum of compressed sizes, so it is the download size and not
// the space used on disk.
struct UpdateAvailable {
  bool mandatory = false;
  std::uint32_t file_count = 0;
  std::string release_notes;
  std::uint64_t total_size = 0;
  bool operator==(const UpdateAvailable&) const = default;
};
struct Downloading {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  float progress = 0.0f;
  std::string current_file;
  bool operator==(const Downloading&) const = default;
};
struct Installing {
  bool operator==(const Installing&) const = default;
};
struct Completed {
  bool operator==(const Completed&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
}  // namespace update_state

using UpdateState = std::variant<update_state::Idle, update_state::Checking, update_state::Comparing,
                                 update_state::UpdateAvailable, update_state::Downloading, update_state::Installing,
                                 update_state::Completed, update_state::Error, update_state::UpToDate>;

}  // namespace kestrune::updater
