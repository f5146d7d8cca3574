/*
 * Turns the text of an update manifest into an UpdateManifest and adds up what an update still has
 * to fetch. parse_manifest hands the text to the strict JSON parser, then reads the fields through
 * FieldReader objects, one for the document and one per file entry. An entry's error is copied
 * into the document's reader, which ends the loop and decides the result, so the caller gets a
 * single text for the first problem. pending_totals works on the status list made by comparing
 * such entries with the local files.
 */
#include "updater/manifest.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/strict_json.hpp"

namespace kestrune::updater {
namespace {

using nlohmann::json;

// Reads one object's fields; the first problem wins and is kept as the error text.
class FieldReader {
 public:
  // The object is kept by reference and must outlive the reader. `where` is appended to messages,
  // as in "missing field `hash` in files[2]", and is empty for the top level.
  FieldReader(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // An absent optional field leaves `out` as it was, so the struct's default stays. A JSON null
  // counts as present and fails the type check.
  void string(const char* key, std::string& out, bool required) {
    if (const json* v = find(key, required)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        fail(fmt::format("invalid type for `{}`{}: expected a string", key, where_));
    }
  }
  void boolean(const char* key, bool& out) {
    if (const json* v = find(key, false)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        fail(fmt::format("invalid type for `{}`{}: expected a boolean", key, where_));
    }
  }
  void u64(const char* key, std::uint64_t& out) {
    if (const json* v = find(key, false)) {
      if (auto value = strict_json::integer_of<std::uint64_t>(*v))
        out = *value;
      else
        fail(fmt::format("invalid type for `{}`{}: expected an unsigned 64-bit integer", key, where_));
    }
  }
  // The result points into the object and is null when the key is absent, which is recorded as an
  // error only for a required key.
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
  auto doc = strict_json::parse(body);
  if (doc) return std::move(*doc);
  switch (doc.error().error) {
    case strict_json::ParseError::DuplicateKey:
      return std::unexpected(fmt::format("duplicate field `{}`", doc.error().key));
    case strict_json::ParseError::TooLarge:
      return std::unexpected(std::string("manifest too large"));
    case strict_json::ParseError::TooDeep:
      return std::unexpected(std::string("manifest nested too deeply"));
    case strict_json::ParseError::ByteOrderMark:
    case strict_json::ParseError::Malformed:
      break;
  }
  // Syntax errors carry the parser's own detail, or a fixed text when it gave none.
  return std::unexpected(doc.error().detail.empty() ? std::string("malformed JSON") : doc.error().detail);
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
      // Testing top.error() here means that a bad `platform` keeps the loop from starting and a
      // bad entry stops it before the next one. An empty array is accepted.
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
        // The entry is still appended after an error, but the check after the loop then discards
        // the whole manifest.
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
    // With the sum 10 below the maximum and a file of 25 bytes, room is 10, so 10 is added and the
    // sum rests at the maximum.
    totals.compressed_bytes += std::min(room, f.info.compressed_size);
  }
  return totals;
}

}  // namespace kestrune::updater
