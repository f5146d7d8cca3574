#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::updater {

struct FileInfo {
  std::string path;
  std::string hash;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::string compressed_hash;
  bool operator==(const FileInfo&) const = default;
};

struct UpdateManifest {
  std::string platform;
  bool mandatory = false;
  std::string release_notes;
  std::string base_url;
  std::vector<FileInfo> files;
  bool operator==(const UpdateManifest&) const = default;
};

struct FileStatus {
  FileInfo info;
  bool needs_update = false;
  bool operator==(const FileStatus&) const = default;
};

struct UpdateData {
  UpdateManifest manifest;
  std::vector<FileStatus> files;
  bool operator==(const UpdateData&) const = default;
};

// Strict reading: required keys, exact types, unsigned 64-bit sizes, no duplicate keys;
// unknown keys are ignored. The error is a text for `ParseError`.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view body);

// Number of files that need updating and the sum of their compressed sizes.
struct PendingTotals {
  std::uint32_t file_count = 0;
  std::uint64_t compressed_bytes = 0;
};
PendingTotals pending_totals(const std::vector<FileStatus>& files);

}  // namespace kestrune::updater
