#include "updater/manifest.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::updater {
namespace {

using nlohmann::json;

// Reads one object's fields; the first problem wins and is kept as the error text.
class FieldReader {
 public:
  FieldReader(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  void string(const char* key, std::string& out, bool required) {
    if (const json* v = find(key, required)) {
      if (v->is_string()) out = v->get<std::string>();
      else fail(fmt::format("invalid type for `{}`{}: expected a string", key, where_));
    }
  }
  void boolean(const char* key, bool& out) {
    if (const json* v = find(key, false)) {
      if (v->is_boolean()) out = v->get<bool>();
      else fail(fmt::format("invalid type for `{}`{}: expected a boolean", key, where_));
    }
  }
  void u64(const char* key, std::uint64_t& out) {
    if (const json* v = find(key, false)) {
      if (v->is_number_unsigned()) out = v->get<std::uint64_t>();
      else fail(fmt::format("invalid type for `{}`{}: expected an unsigned 64-bit integer", key, where_));
    }
  }
  const json* find(const char* key, bool required) {
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) fail(fmt::format("missing field `{}`{}", key, where_));
      return nullptr;
    }
    return &*it;
  }
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  const json& object_;
  std::string where_;
  std::optional<std::string> error_;
};

std::expected<json, std::string> parse_without_duplicates(std::string_view body) {
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> duplicate;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    json doc = json::parse(body.begin(), body.end(), callback);
    if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    return doc;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_manifest(std::string_view body) {
  auto doc = parse_without_duplicates(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("invalid type: expected a manifest object"));

  UpdateManifest manifest;
  FieldReader top(*doc, "");
  top.string("platform", manifest.platform, false);
  top.boolean("mandatory", manifest.mandatory);
  top.string("release_notes", manifest.release_notes, false);
  top.string("base_url", manifest.base_url, false);
  if (const json* files = top.find("files", true)) {
    if (!files->is_array()) {
      top.fail("invalid type for `files`: expected an array");
    } else {
      for (std::size_t i = 0; i < files->size() && !top.error(); ++i) {
        const json& entry = (*files)[i];
        if (!entry.is_object()) {
          top.fail(fmt::format("invalid type for `files[{}]`: expected an object", i));
          break;
        }
        FileInfo info;
        FieldReader reader(entry, fmt::format(" in files[{}]", i));
        reader.string("path", info.path, true);
        reader.string("hash", info.hash, true);
        reader.u64("size", info.size);
        reader.u64("compressed_size", info.compressed_size);
        reader.string("compressed_hash", info.compressed_hash, false);
        if (reader.error()) top.fail(*reader.error());
        manifest.files.push_back(std::move(info));
      }
    }
  }
  if (top.error()) return std::unexpected(*top.error());
  return manifest;
}

PendingTotals pending_totals(const std::vector<FileStatus>& files) {
  PendingTotals totals;
  for (const auto& f : files) {
    if (!f.needs_update) continue;
    ++totals.file_count;
    // Sizes come from the service: a sum past 2^64 - 1 stays at the maximum instead of wrapping.
    const auto room = std::numeric_limits<std::uint64_t>::max() - totals.compressed_bytes;
    totals.compressed_bytes += std::min(room, f.info.compressed_size);
  }
  return totals;
}

}  // namespace kestrune::updater
