#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace kestrune::demo {

struct PublishedFile {
  std::string path;     // as listed in the manifest, e.g. "core/libbox.so"
  std::string content;  // uncompressed bytes
};

// Switchable misbehaviour of the update service.
struct UpdateFaults {
  int not_found_file = 0;          // the n-th file request (1-based) answers 404; 0: none
  bool wrong_digests = false;      // manifest digests that match no file
  bool truncated_zstd = false;     // objects published from now on are cut short (their compressed digest matches)
  bool no_content_length = false;  // chunked responses without a declared length
  std::chrono::milliseconds chunk_delay{0};  // pause before every chunk of a file
  std::size_t chunk_size = 64 * 1024;
  int manifest_status = 200;  // any other value: the manifest request answers it
  std::string manifest_error_body{};
  std::size_t extra_bytes = 0;  // files are served this many bytes longer than their declared compressed size
  bool zstd_bomb = false;       // objects published from now on inflate to 64 MiB past their declared size
};

// Releases per platform tag and the routes that serve them:
//   GET {prefix}/manifest.{tag}.json        the manifest
//   GET {prefix}/files/{path}.zst           a zstd-compressed file
// Thread-safe: the server's handlers run on its own threads.
class UpdateCatalog {
 public:
  static constexpr const char* prefix = "/app/pc/update";

  // `origin` is "http://host:port", used for the manifest's base_url.
  void mount(httplib::Server& server, std::string origin);

  // Compresses every file and builds the manifest for `tag`.
  void publish(const std::string& tag, const std::vector<PublishedFile>& files, bool mandatory = false,
               const std::string& release_notes = "");
  // Changes the manifest served for `tag` (after `publish`).
  void edit_manifest(const std::string& tag, const std::function<void(nlohmann::json&)>& edit);
  // The manifest of `tag` as it was published and edited (without switched faults).
  nlohmann::json manifest(const std::string& tag) const;
  // Serves `body` verbatim as the manifest of `tag`.
  void set_manifest_body(const std::string& tag, std::string body);
  void set_faults(UpdateFaults faults);

  // The request paths and User-Agent headers seen, in order.
  std::vector<std::string> requests() const;
  std::vector<std::string> user_agents() const;

 private:
  struct Release {
    nlohmann::json manifest;
    std::string raw_manifest;                                              // overrides `manifest` when not empty
    std::map<std::string, std::shared_ptr<const std::string>> compressed;  // path -> object
  };

  mutable std::mutex mutex_;
  std::string origin_;
  std::map<std::string, Release> releases_;
  std::map<std::string, std::shared_ptr<const std::string>> compressed_by_path_;
  UpdateFaults faults_;
  int file_requests_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::string> user_agents_;
};

// The catalog on its own server on 127.0.0.1 with a free port, stopped with the object.
class UpdateService {
 public:
  explicit UpdateService(int port = 0);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  UpdateCatalog& catalog() { return catalog_; }
  int port() const { return port_; }
  std::string origin() const;
  std::string update_url() const;  // origin + "/app/pc/update"

 private:
  std::unique_ptr<httplib::Server> server_;
  UpdateCatalog catalog_;
  int port_ = 0;
  std::thread thread_;
};

// zstd-compressed form of `content` (one frame, default level).
std::string zstd_compress(const std::string& content);
std::string sha256_hex(const std::string& content);

}  // namespace kestrune::demo
