// Random and mutated manifests from a hostile update service: under the sanitizers this finds
// crashes, leaks and undefined behaviour; the reader may only ever answer with an error text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "updater/locations.hpp"
#include "updater/manifest.hpp"

namespace kestrune::updater {
namespace {

// Starting points for the mutations: a full manifest, an empty file list, and one whose path
// climbs out and whose sizes are 2^64 - 1, the largest a 64-bit unsigned value can hold.
const std::vector<std::string> seeds = {
    R"({"platform":"linux_x86_64","mandatory":true,"release_notes":"n","base_url":"https://u.example/f/",
        "files":[{"path":"kestrune","hash":"sha256:ab","size":10,"compressed_size":5,"compressed_hash":"cd"},
                 {"path":"core/libbox.so","hash":"ef"}]})",
    R"({"files":[]})",
    R"({"files":[{"path":"../x","hash":"h","size":18446744073709551615,"compressed_size":18446744073709551615}]})",
};

// JSON punctuation mixed with values at the edge of what a reader can hold: a lone surrogate, a
// number too large for a double, 2^64, and a byte that is not valid UTF-8.
const std::vector<std::string> fragments = {
    "{",         "}",        "[",        "]",        ",",           ":",     "\"",
    "\\u0000",   "\\ud800",  "null",     "true",     "-1",          "1e400", "18446744073709551616",
    "\"files\"", "\"path\"", "\"size\"", "\"hash\"", "\"..\\\\x\"", "\xff",  "0.5",
};

std::string mutate(std::string text, std::mt19937& rng) {
  const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
  // An erase can leave the text empty, and the remainder by a size of 0 would be undefined, so the
  // loop stops there. Otherwise the offset is always within the text, and erase and substr cut
  // their lengths at its end.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0:
        text[at] = static_cast<char>(rng() % 256);
        break;
      case 1:
        text.erase(at, 1 + rng() % 8);
        break;
      case 2:
        text.insert(at, fragments[rng() % fragments.size()]);
        break;
      default:
        text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 16));
        break;
    }
  }
  return text;
}

// A refused body must come with an error text. An accepted one goes on through the path check and
// the totals, so that odd values also reach the code that uses them.
void feed(const std::string& body) {
  auto manifest = parse_manifest(body);
  if (!manifest) {
    EXPECT_FALSE(manifest.error().empty()) << body;
    return;
  }
  std::vector<FileStatus> statuses;
  for (const auto& f : manifest->files) {
    (void)is_safe_relative_path(f.path);
    // The flag marks the file as pending, so the totals must count every entry.
    statuses.push_back({f, true});
  }
  const auto totals = pending_totals(statuses);
  EXPECT_EQ(totals.file_count, statuses.size());
}

TEST(ManifestFuzz, RandomAndMutatedManifestsOnlyEverGiveErrorTexts) {
  // The fixed seed repeats the same inputs with the same standard library, so a failure can be
  // reproduced.
  std::mt19937 rng(20261215);
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    // A third of the bodies are fragments strung together, mostly broken early; the others start
    // from a seed and so get further into the reader.
    if (i % 3 == 0) {
      const int parts = std::uniform_int_distribution<int>(0, 30)(rng);
      for (int p = 0; p < parts; ++p) body += fragments[rng() % fragments.size()];
    } else {
      body = mutate(seeds[rng() % seeds.size()], rng);
    }
    feed(body);
  }
  // Deep nesting must not exhaust the stack.
  feed(std::string(20000, '[') + std::string(20000, ']'));
  // Here the nesting sits in a file entry under a key that no seed uses, so values the reader may
  // have no use for are covered too.
  feed(R"({"files":[{"path":"a","hash":"h","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}]}");
}

}  // namespace
}  // namespace kestrune::updater
