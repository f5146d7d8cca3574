#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/storage_data.hpp"

namespace kestrune::vpn {

// The varying inputs of the tunnel-core document.
struct CoreConfigInput {
  std::string server_address;
  std::uint32_t server_port = 40600;
  std::string key;
  std::string psk;
  bool global_mode = false;
  storage::ProxyMode proxy_mode;
  std::string cache_file_path;
};

// The service's own addresses written into the document; build settings by default.
struct ServiceEndpoints {
  std::array<std::string, 4> domains;
  std::string web_base_url;
  std::string connectivity_check_url;

  static ServiceEndpoints from_build();
};

// The tunnel-core configuration document (pure; cannot fail). Every inserted text
// is written as JSON string content, so no value can change the document's shape.
std::string build_core_config(const CoreConfigInput& input,
                              const ServiceEndpoints& endpoints = ServiceEndpoints::from_build());

// The document with the password value replaced, for the "Generated config: " log line.
std::string mask_password(std::string_view document);

// Logs the document at debug level as "Generated config: " and the masked text.
void log_generated_config(std::string_view document);

// A path as text for the document; characters that UTF-8 cannot carry are replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace kestrune::vpn
