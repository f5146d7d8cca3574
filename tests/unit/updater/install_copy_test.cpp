/*
 * Covers the parts that let an interrupted update be undone and keep it within the installation.
 * The journal holds one line per file, naming the file, its backup and the new copy; parsing drops
 * lines it does not accept, and recovery works from the journal found on disk. The rest checks the
 * names for files set aside, the mode of new files and where links lead.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"
#include "updater/install_journal.hpp"
#include "updater/installer.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& s) {
  // Nested paths such as n/fresh.so need their folder first, since opening an ofstream does not
  // create one.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(InstallJournal, ReadsBackWhatItWroteAndSkipsDamagedOrEscapingLines) {
  const JournalEntry replaced{"core/libbox.so", "core/.libbox.so.kestrune-backup-0a1b2c3d",
                              "core/.libbox.so.kestrune-new-4e5f6a7b"};
  // An empty backup marks a file that the update added, so recovery has nothing to restore and
  // deletes it instead.
  const JournalEntry added{"plugins/new.so", "", "plugins/.new.so.kestrune-new-00000000"};
  std::string text = format_journal_line(replaced) + format_journal_line(added);
  EXPECT_EQ(parse_journal(text), (std::vector<JournalEntry>{replaced, added}));

  // The fields are separated by tabs: kind, path, backup, new copy. Each line breaks one rule, and
  // the last has neither its fourth field nor a newline.
  const std::string damaged[] = {
      "replace\tcore/libbox.so\t../../etc/passwd\tx\n",  // a backup outside the installation
      "new\t/etc/passwd\t-\tx\n",
      "new\ta.so\tb.so\tx\n",  // a new file has no backup
      "delete\ta.so\t-\tx\n",
      "replace\tcore/libbox.so\tcore/.b",  // cut short by a kill
  };
  for (const auto& line : damaged) EXPECT_TRUE(parse_journal(line).empty()) << line;
  // A cut-off tail must not cost the complete entries before it.
  EXPECT_EQ(parse_journal(text + damaged[4]), (std::vector<JournalEntry>{replaced, added}));
}

TEST(InstallJournal, RecoveryPutsBackEveryBackupRemovesNewFilesAndTheJournal) {
  kestrune::testing::TempDir dir;
  // The three entries stand for three moments of an update: a.so is already replaced and has a
  // backup, n/fresh.so is added, and b.so is listed but untouched.
  write(dir / "a.so", "new a");
  write(dir / ".a.so.kestrune-backup-1", "old a");
  write(dir / "b.so", "old b");  // killed before its backup was made
  write(dir / ".b.so.kestrune-new-2", "half");
  write(dir / "n/fresh.so", "new");
  std::ofstream(dir / journal_name) << format_journal_line({"a.so", ".a.so.kestrune-backup-1", ".a.so.kestrune-new-1"})
                                    << format_journal_line({"n/fresh.so", "", "n/.fresh.so.kestrune-new-3"})
                                    << format_journal_line({"b.so", ".b.so.kestrune-backup-2", ".b.so.kestrune-new-2"});
  FileOps files;
  // The count is of journal entries, so b.so is included although nothing had to be put back for
  // it.
  EXPECT_EQ(recover_interrupted_install(files, dir.path()), 3u);
  EXPECT_EQ(read(dir / "a.so"), "old a");
  // With no backup on disk, b.so is still the original. Deleting it because its backup is missing
  // would lose the user's file.
  EXPECT_EQ(read(dir / "b.so"), "old b");
  EXPECT_FALSE(fs::exists(dir / "n/fresh.so"));
  EXPECT_FALSE(fs::exists(dir / ".b.so.kestrune-new-2"));
  EXPECT_FALSE(fs::exists(dir / ".a.so.kestrune-backup-1"));
  EXPECT_FALSE(fs::exists(dir / journal_name));
  // The journal is gone after the first run, so running recovery again changes nothing.
  EXPECT_EQ(recover_interrupted_install(files, dir.path()), 0u) << "nothing left to do";
}

TEST(AsidePath, IsAHiddenNameBesideTheFileThatNothingElseHas) {
  kestrune::testing::TempDir dir;
  // The core folder does not exist yet, so the name is made without it; the write below creates
  // both the folder and the file.
  const auto first = aside_path(dir / "core/data.txt", "backup");
  EXPECT_EQ(first.parent_path(), dir / "core");
  EXPECT_TRUE(first.filename().string().starts_with(".data.txt.kestrune-backup-")) << first;
  write(first, "taken");
  for (int i = 0; i < 20; ++i) EXPECT_NE(aside_path(dir / "core/data.txt", "backup"), first);
}

TEST(NewFileMode, ProgramsAndSharedLibrariesAreExecutable) {
  kestrune::testing::TempDir dir;
  // The literal is split because E is a hex digit and would otherwise be read as part of \x7f. The
  // size 6 covers the four magic bytes and the two after them.
  write(dir / "elf", std::string("\x7f"
                                 "ELF\x02\x01",
                                 6));
  write(dir / "script", "#!/bin/sh\n");
  write(dir / "text", "plain");
  constexpr auto exec = fs::perms(0755);
  constexpr auto plain = fs::perms(0644);
  // Either the source's content or the target's name can make a file executable. The first two
  // rows rely on content; the rest use a plain text source, so only the name decides. In
  // icons/so.png the "so" is not an extension and does not count.
  const std::tuple<const char*, fs::path, fs::perms> cases[] = {
      {"tools/agent", dir / "elf", exec},      {"run", dir / "script", exec},
      {"lib/libx.so", dir / "text", exec},     {"lib/libx.so.1.2", dir / "text", exec},
      {"kestrune", dir / "text", exec},        {"tool.exe", dir / "text", exec},
      {"core/libbox.dll", dir / "text", exec}, {"notes.txt", dir / "text", plain},
      {"icons/so.png", dir / "text", plain},
  };
  for (const auto& [path, source, mode] : cases) EXPECT_EQ(new_file_mode(path, source), mode) << path;
}

TEST(StaysInside, FollowsLinksOfTheExistingPart) {
  kestrune::testing::TempDir install;
  kestrune::testing::TempDir outside;
  fs::create_directories(install / "core");
  fs::create_symlink(outside.path(), install / "out");
  // A relative link target is resolved from the link's own folder, so alias leads to core inside
  // the installation.
  fs::create_symlink("core", install / "alias");
  EXPECT_TRUE(stays_inside(install.path(), install.path()));
  EXPECT_TRUE(stays_inside(install.path(), install / "core"));
  // Neither part exists yet, so the answer comes from the nearest existing folder, here the
  // installation itself.
  EXPECT_TRUE(stays_inside(install.path(), install / "new/deeper"));
  EXPECT_TRUE(stays_inside(install.path(), install / "alias"));
  EXPECT_FALSE(stays_inside(install.path(), install / "out"));
  // The last part does not exist, but the existing part is a link that leads outside, so a file
  // created there would land outside as well.
  EXPECT_FALSE(stays_inside(install.path(), install / "out/new"));
}

}  // namespace
}  // namespace kestrune::updater
