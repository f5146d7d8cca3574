// Test helper: saves the settings in the folder `argv[1]` (or, with `--preferences`, the
// preferences file `argv[2]`) over and over until it is killed, writing one byte to stdout after
// the first save. Documents vary in size so a kill can land anywhere.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "storage/preferences.hpp"
#include "storage/storage.hpp"

namespace {

int save_preferences(const char* path) {
  using kestrune::storage::PreferencesFile;
  auto file = PreferencesFile::load(path);
  for (std::int64_t i = 0;; ++i) {
    if (!file->save({.launch_at_login = i % 2 == 0, .connect_on_launch = i % 3 == 0, .notifications = i % 5 != 0})) {
      return 1;
    }
    if (i == 0 && ::write(STDOUT_FILENO, "R", 1) != 1) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);  // stdout carries only the ready byte
  if (argc == 3 && std::string_view(argv[1]) == "--preferences") return save_preferences(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <config folder> | --preferences <file>\n", argv[0]);
    return 2;
  }
  using kestrune::storage::Storage;
  auto store = Storage::load({argv[1], std::nullopt}, kestrune::storage::CipherConfig::from_environment());
  for (std::int64_t i = 0;; ++i) {
    store->set_access_token(
        std::string(static_cast<std::size_t>(8 * 1024 + (i % 8) * 8 * 1024), static_cast<char>('a' + i % 26)));
    store->set_last_server_id(i);
    if (!store->save()) return 1;
    if (i == 0 && ::write(STDOUT_FILENO, "R", 1) != 1) return 1;
  }
}
