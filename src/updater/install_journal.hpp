#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "updater/file_ops.hpp"

namespace kestrune::updater {

// One file of an installation in progress, with paths relative to the installation folder.
struct JournalEntry {
  std::string path;     // the installed file
  std::string backup;   // the old file kept aside; empty when the file is new
  std::string staging;  // the new file before it is renamed into place
  bool operator==(const JournalEntry&) const = default;
};

// The journal's name inside the installation folder.
inline constexpr const char* journal_name = ".kestrune-update.journal";

// "replace\t{path}\t{backup}\t{staging}" or "new\t{path}\t-\t{staging}", one line per file.
std::string format_journal_line(const JournalEntry& entry);
// The entries of a journal's text; lines that are damaged or name a path that could leave the
// installation folder are skipped.
std::vector<JournalEntry> parse_journal(std::string_view text);

// Blocking. Undoes `entries` in reverse order: every replaced file gets its backup back, every
// new file is removed, staging files go. The caller removes the journal afterwards.
void undo_entries(FileOps& files, const std::filesystem::path& install_dir, const std::vector<JournalEntry>& entries);

// Blocking. Finishes the restore of an installation that a crash or kill interrupted: undoes
// what the journal in `install_dir` lists, then removes it. Returns the number of files undone.
std::size_t recover_interrupted_install(FileOps& files, const std::filesystem::path& install_dir);

}  // namespace kestrune::updater
