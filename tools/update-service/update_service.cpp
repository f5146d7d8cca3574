/*
 * Serves published files over local HTTP as zstd objects beside a JSON manifest, and misbehaves on
 * request. Publishing compresses and hashes each file into maps that the two route handlers read
 * on the server's threads. One mutex guards the maps, the faults and the request log; file bytes
 * are streamed after it is released, through shared pointers. The service binds first, because the
 * manifest's base_url needs the real port, then mounts the routes, and only then listens.
 * Publishing has to follow mounting, since it writes the stored origin into the manifest.
 */
#include "update_service.hpp"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include <httplib.h>

#include "kestrunelib/hash.hpp"

namespace kestrune::demo {

std::string zstd_compress(const std::string& content) {
  // The bound is the worst case for this input size, so compression can't run out of room; the
  // string is cut to the real length afterwards.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  // An error comes back as a special size_t value, so it must be caught before n is used as a
  // length.
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string sha256_hex(const std::string& content) {
  kestrunelib::Sha256 sha;
  sha.update(content);
  return sha.finish_hex();
}

// The handlers capture this, so the catalog must outlive the server's last request.
void UpdateCatalog::mount(httplib::Server& server, std::string origin) {
  {
    std::lock_guard lock(mutex_);
    origin_ = std::move(origin);
  }
  // The captured group is the platform tag, the key into releases_:
  // "/app/pc/update/manifest.linux_x64.json" yields "linux_x64".
  server.Get(std::string(prefix) + R"(/manifest\.([A-Za-z0-9_]+)\.json)",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               // Logged before any fault or lookup, so failed requests show up too; both lists
               // grow together, and equal indexes belong to the same request.
               requests_.push_back(req.path);
               user_agents_.push_back(req.get_header_value("User-Agent"));
               if (faults_.manifest_status != 200) {
                 res.status = faults_.manifest_status;
                 res.set_content(faults_.manifest_error_body, "text/plain");
                 return;
               }
               auto it = releases_.find(req.matches[1].str());
               if (it == releases_.end()) {
                 res.status = 404;
                 res.set_content("no release for this platform", "text/plain");
                 return;
               }
               const auto& release = it->second;
               // A raw body wins over the built manifest and is sent untouched, even when
               // wrong_digests is on.
               if (!release.raw_manifest.empty()) {
                 res.set_content(release.raw_manifest, "application/json");
                 return;
               }
               // Works on a copy, so switching wrong_digests off brings the true digests back.
               auto manifest = release.manifest;
               if (faults_.wrong_digests) {
                 for (auto& f : manifest["files"]) {
                   f["hash"] = sha256_hex("wrong:" + f.value("path", ""));
                   f["compressed_hash"] = sha256_hex("wrong compressed:" + f.value("path", ""));
                 }
               }
               res.set_content(manifest.dump(2), "application/json");
             });

  server.Get(std::string(prefix) + R"(/files/(.+)\.zst)", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const std::string> object;
    UpdateFaults faults;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      user_agents_.push_back(req.get_header_value("User-Agent"));
      // A snapshot: a download in progress keeps its faults even if set_faults is called
      // meanwhile.
      faults = faults_;
      ++file_requests_;
      // Requests for unknown paths count as well. With not_found_file = 2 the first request is
      // served, the second gets 404 and the third is served again.
      if (faults.not_found_file != 0 && file_requests_ == faults.not_found_file) {
        res.status = 404;
        res.set_content("object not found", "text/plain");
        return;
      }
      auto it = compressed_by_path_.find(req.matches[1].str());
      // Sharing ownership keeps the bytes alive after the lock is released, even if a later
      // publish replaces the entry.
      if (it != compressed_by_path_.end()) object = it->second;
    }
    if (!object) {
      res.status = 404;
      res.set_content("object not found", "text/plain");
      return;
    }
    if (faults.extra_bytes > 0) {
      // Builds a longer copy and leaves the stored object alone. The declared length grows too, so
      // only the manifest's compressed_size disagrees.
      object = std::make_shared<const std::string>(*object + std::string(faults.extra_bytes, 'x'));
    }
    // At least 1, because a chunk of 0 bytes would never advance the offset.
    const std::size_t chunk = std::max<std::size_t>(faults.chunk_size, 1);
    // Captures by value because the provider runs after this handler has returned.
    auto write_from = [object, chunk, delay = faults.chunk_delay](std::size_t offset, httplib::DataSink& sink) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      // The last chunk is whatever remains: 150,000 bytes in chunks of 65,536 go out as 65,536,
      // 65,536 and 18,928.
      std::size_t n = std::min(chunk, object->size() - offset);
      return sink.write(object->data() + offset, n);
    };
    if (faults.no_content_length) {
      res.set_chunked_content_provider("application/zstd",
                                       [object, write_from](std::size_t offset, httplib::DataSink& sink) {
                                         // Without a declared length only done() ends the
                                         // response; the test also keeps the subtraction in
                                         // write_from from wrapping.
                                         if (offset >= object->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return write_from(offset, sink);
                                       });
    } else {
      res.set_content_provider(
          object->size(), "application/zstd",
          [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write_from(offset, sink); });
    }
  });
}

void UpdateCatalog::publish(const std::string& tag, const std::vector<PublishedFile>& files, bool mandatory,
                            const std::string& release_notes) {
  std::lock_guard lock(mutex_);
  Release release;
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& f : files) {
    std::string compressed =
        zstd_compress(faults_.zstd_bomb ? f.content + std::string(64 * 1024 * 1024, '\0') : f.content);
    // Cut before the size and digest are taken, so both match the shortened object and only
    // decompression reveals the damage.
    if (faults_.truncated_zstd) compressed.resize(compressed.size() / 2);
    entries.push_back({{"path", f.path},
                       {"hash", sha256_hex(f.content)},
                       {"size", f.content.size()},
                       {"compressed_size", compressed.size()},
                       {"compressed_hash", sha256_hex(compressed)}});
    auto object = std::make_shared<const std::string>(std::move(compressed));
    release.compressed[f.path] = object;
    // File URLs carry no platform tag, so this map is keyed by path alone and the latest publish
    // of a path supplies its bytes.
    compressed_by_path_[f.path] = object;
  }
  release.manifest = {{"platform", tag},
                      {"mandatory", mandatory},
                      {"release_notes", release_notes},
                      {"base_url", origin_ + prefix + "/files/"},
                      {"files", entries}};
  // Replaces the whole release, which also drops a raw body set earlier for this tag.
  releases_[tag] = std::move(release);
}

void UpdateCatalog::edit_manifest(const std::string& tag, const std::function<void(nlohmann::json&)>& edit) {
  std::lock_guard lock(mutex_);
  // Runs with the mutex held, so edit must not call back into the catalog. An unpublished tag
  // throws std::out_of_range.
  edit(releases_.at(tag).manifest);
}

nlohmann::json UpdateCatalog::manifest(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  return releases_.at(tag).manifest;
}

void UpdateCatalog::set_manifest_body(const std::string& tag, std::string body) {
  std::lock_guard lock(mutex_);
  // Creates the release if the tag is new; an empty body goes back to the built manifest.
  releases_[tag].raw_manifest = std::move(body);
}

void UpdateCatalog::set_faults(UpdateFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  // Restarts the count, so not_found_file is relative to this call.
  file_requests_ = 0;
}

std::vector<std::string> UpdateCatalog::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> UpdateCatalog::user_agents() const {
  std::lock_guard lock(mutex_);
  return user_agents_;
}

UpdateService::UpdateService(int port) : server_(std::make_unique<httplib::Server>()) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  // Catches both failures: a negative result from bind_to_any_port, and port_ still 0 after a
  // refused fixed port.
  if (port_ <= 0) throw std::runtime_error("update service: cannot bind 127.0.0.1");
  catalog_.mount(*server_, origin());
  // The constructor then waits until the server runs, so callers can send requests as soon as it
  // returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateService::~UpdateService() {
  // Stopping makes listen_after_bind return, without which the join would block; joining here ends
  // the thread before the catalog it uses is destroyed.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string UpdateService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string UpdateService::update_url() const { return origin() + UpdateCatalog::prefix; }

}  // namespace kestrune::demo
