/*
 * Ranks known names by their nearness to a typed one, and compares names without regard to ASCII
 * case. Both sides are folded to lower case first; a name that contains the other scores 0,
 * otherwise the edit distance is the score and names beyond an allowance are dropped. The
 * survivors are sorted by score and cut to the limit.
 */
#include "control/close_names.hpp"

#include <algorithm>
#include <utility>

namespace kestrune::control {
namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Levenshtein distance over bytes.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row stands in for the whole table: row[j] is the distance from the first i bytes of a to
  // the first j bytes of b, and `diagonal` saves the overwritten value from the row before.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && folded(a) == folded(b); }

std::vector<std::string> close_names(std::string_view wanted, const std::vector<std::string>& names,
                                     std::size_t limit) {
  const auto key = folded(wanted);
  // An empty key is a substring of any name, so it would match the whole list with score 0.
  if (key.empty()) return {};
  // A third of the typed length, at least two: "singapur" finds "Singapore 1".
  const std::size_t allowed = std::max<std::size_t>(2, key.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const auto& name : names) {
    auto candidate = folded(name);
    std::size_t score;
    if (candidate.find(key) != std::string::npos || key.find(candidate) != std::string::npos) {
      score = 0;
    } else {
      // A short typed name is compared with the start of a longer one ("tokio" with "Tokyo 2").
      auto head = std::string_view(candidate).substr(0, key.size());
      // For "tokio" the full "tokyo 2" costs 3, over the allowance of 2, while its head "tokyo"
      // costs 1 and passes.
      score = std::min(distance(key, candidate), distance(key, head));
      if (score > allowed) continue;
    }
    if (std::none_of(scored.begin(), scored.end(), [&](const auto& s) { return s.second == name; }))
      scored.emplace_back(score, name);
  }
  // Stability keeps names with equal scores in the order of the list.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [score, name] : scored) {
    if (out.size() == limit) break;
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace kestrune::control
