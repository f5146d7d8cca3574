/*
 * Writes, reads and undoes the record of an installation in progress. A line is formatted before
 * its file is touched; after a crash the text is parsed back into entries and these are undone,
 * the last one first. The same undo serves a rollback within the running process, which passes its
 * entries from memory. The journal must be removed only after the undo, so that a second
 * interruption can repeat it.
 */
#include "updater/install_journal.hpp"

#include <fstream>
#include <sstream>

#include "updater/locations.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;

// Empty parts are kept: "a\n" split at the newline gives "a" and "", and parse_journal drops the
// empty line because it has one field, not four.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = line.find(separator, start);
    parts.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::string format_journal_line(const JournalEntry& entry) {
  if (entry.backup.empty()) return "new\t" + entry.path + "\t-\t" + entry.staging + "\n";
  return "replace\t" + entry.path + "\t" + entry.backup + "\t" + entry.staging + "\n";
}

std::vector<JournalEntry> parse_journal(std::string_view text) {
  std::vector<JournalEntry> entries;
  for (auto line : split(text, '\n')) {
    auto fields = split(line, '\t');
    if (fields.size() != 4) continue;  // a line cut short by a kill is never acted on
    const bool replace = fields[0] == "replace";
    if (!replace && (fields[0] != "new" || fields[2] != "-")) continue;
    if (!is_safe_relative_path(fields[1]) || !is_safe_relative_path(fields[3])) continue;
    if (replace && !is_safe_relative_path(fields[2])) continue;
    entries.push_back(
        {std::string(fields[1]), replace ? std::string(fields[2]) : std::string(), std::string(fields[3])});
  }
  return entries;
}

void undo_entries(FileOps& files, const fs::path& install_dir, const std::vector<JournalEntry>& entries) {
  // Should a path be listed twice, the later backup goes back first and the earlier one then
  // replaces it, so the oldest content wins.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    files.remove(install_dir / it->staging);
    const auto path = install_dir / it->path;
    if (!it->backup.empty()) {
      // No backup means the old file was never moved: it is still in place.
      const auto backup = install_dir / it->backup;
      if (!files.exists(backup)) continue;
      std::error_code ec;
      // POSIX rename does nothing when both names are links to the same file, which would leave
      // the backup behind. If `path` is missing, equivalent gives false and the rename restores
      // it.
      if (fs::equivalent(backup, path, ec)) {
        files.remove(backup);  // two names of the old file: the new one never went in
      } else {
        files.rename(backup, path);
      }
    } else {
      files.remove(path);
    }
  }
}

std::size_t recover_interrupted_install(FileOps& files, const fs::path& install_dir) {
  const auto journal = install_dir / journal_name;
  if (!files.exists(journal)) return 0;
  std::error_code ec;
  // The link itself is examined, so a symbolic link under the journal's name is removed and not
  // followed.
  if (!fs::is_regular_file(fs::symlink_status(journal, ec))) {
    files.remove(journal);  // not ours: reading a FIFO or device could hang start-up
    return 0;
  }
  std::ifstream in(journal, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto entries = parse_journal(text.str());
  undo_entries(files, install_dir, entries);
  files.remove(journal);
  return entries.size();
}

}  // namespace kestrune::updater
