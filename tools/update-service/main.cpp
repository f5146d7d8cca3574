// Serves every file under a folder as an update release on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "update_service.hpp"
#include "updater/locations.hpp"

namespace {

// The signal handlers do nothing but set this flag, because little else is allowed inside one; the
// loop at the end of main polls it.
volatile std::sig_atomic_t stop_requested = 0;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Positional: FOLDER [PORT] [PLATFORM_TAG]; options slow the file downloads down so that
  // their progress can be watched.
  std::vector<std::string> positional;
  kestrune::demo::UpdateFaults faults;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The i + 1 < argc test keeps argv[++i] in range, and the increment consumes the value so that
    // it isn't taken for a positional argument.
    if ((arg == "--chunk-delay-ms" || arg == "--chunk-size") && i + 1 < argc) {
      const auto value = std::stoul(argv[++i]);
      if (arg == "--chunk-size") {
        faults.chunk_size = value;
      } else {
        faults.chunk_delay = std::chrono::milliseconds(value);
      }
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    std::cerr << "usage: demo-update-service FOLDER [PORT] [PLATFORM_TAG] [--chunk-delay-ms N] [--chunk-size N]\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = positional[0];
  // Port 0 lets the service pick a free port, which the printed URL then reveals.
  const int port = positional.size() > 1 ? std::stoi(positional[1]) : 0;
  const std::string tag = positional.size() > 2 ? positional[2] : kestrune::updater::platform_tag();

  std::vector<kestrune::demo::PublishedFile> files;
  std::error_code ec;
  // Both the constructor and increment report through ec, so the first failure ends the walk and
  // the check below exits before a partial release is served.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The path relative to root, with forward slashes, becomes the manifest path:
    // root/core/libbox.so is published as "core/libbox.so".
    if (it->is_regular_file()) files.push_back({fs::relative(it->path(), root).generic_string(), read_all(it->path())});
  }
  if (ec) {
    std::cerr << "cannot read " << root << ": " << ec.message() << "\n";
    return 1;
  }

  kestrune::demo::UpdateService service(port);
  service.catalog().set_faults(faults);
  // The server is already listening here; a manifest request that arrives before this call gets a
  // 404.
  service.catalog().publish(tag, files, false, "Demo release");
  std::cout << "Update service: " << service.update_url() << " (" << files.size() << " files for " << tag << ")"
            << std::endl;
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  // Every request is echoed, so a test can tell what a client fetched.
  std::size_t echoed = 0;
  while (!stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This is a copy of the whole log, and echoed remembers how far it was printed, so no path is
    // printed twice.
    auto requests = service.catalog().requests();
    for (; echoed < requests.size(); ++echoed) std::cout << "Request: " << requests[echoed] << std::endl;
  }
  return 0;
}
