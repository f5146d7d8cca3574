#pragma once

#include <string>

namespace kestrunelib {

// The updater's error, shared with the maker's tools; display texts are fixed.
struct UpdateError {
  enum class Kind {
    NetworkError,
    ParseError,
    DownloadError,
    HashMismatch,
    ExtractError,
    InstallError,
    IoError,
    VersionError,
    PackageError,
  };

  Kind kind;
  std::string message;   // every kind but HashMismatch
  std::string expected;  // HashMismatch only
  std::string actual;    // HashMismatch only

  static UpdateError make(Kind kind, std::string message) { return {kind, std::move(message), {}, {}}; }
  static UpdateError hash_mismatch(std::string expected, std::string actual) {
    return {Kind::HashMismatch, {}, std::move(expected), std::move(actual)};
  }

  std::string display() const;
  bool operator==(const UpdateError&) const = default;
};

}  // namespace kestrunelib
