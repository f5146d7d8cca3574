// Test helper: saves the settings in `argv[1]` over and over until it is killed, writing one
// byte to stdout after the first save. Documents vary in size so a kill can land anywhere.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <spdlog/spdlog.h>

#include "storage/storage.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <config folder>\n", argv[0]);
    return 2;
  }
  spdlog::set_level(spdlog::level::off);  // stdout carries only the ready byte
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
