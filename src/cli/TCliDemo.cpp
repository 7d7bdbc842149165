/*
 * Makes the two demo images by running each generator as a child process with fixed sizes, counts
 * and seed 1, then gives each image a drive letter in the saved drive table. Run does the fork,
 * exec and wait; CommandDemo stops at the first failed generator, reuses a letter already mapped
 * to the same file, otherwise maps a temporary one, and saves the table once after both images.
 */
#include "cli/TCliDemo.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/TCliJob.h"
#include "platform/TWAppFolder.h"
#include "platform/drives/TDriveTable.h"

namespace {

// Runs a program with its arguments (no shell); true when it exits with 0.
bool Run(const std::vector<std::string>& Args) {
  // Argv points into the strings of Args, so Args must outlive the exec; the closing null ends the
  // list that execv expects.
  std::vector<char*> Argv;
  for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child < 0) return false;
  // In the child, execv returns only on failure, and exit code 127 then makes the parent return
  // false.
  if (Child == 0) {
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  // The wait is retried when a signal interrupts it, so an interrupted wait is not mistaken for a
  // failed child.
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

}  // namespace

int CommandDemo(const std::string& FolderOption) {
  const std::string Folder = FolderOption.empty() ? ProgramFolder() + "demo" : FolderOption;
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error) {
    std::fprintf(stderr, "twdv: cannot create %s: %s\n", Folder.c_str(), Error.message().c_str());
    return ExitError;
  }
  struct TImage {
    const char* Generator;
    const char* File;
    std::vector<std::string> Extra;
  };
  const std::vector<TImage> Images = {
      {"gen_ntfs_image",
       "demo-ntfs.img",
       {"--size", "268435456", "--files", "3000", "--folders", "120", "--fragmented", "25", "--label",
        "DEMO-NTFS"}},
      {"gen_fat_image",
       "demo-fat32.img",
       {"--size", "268435456", "--files", "3000", "--folders", "120", "--fragmented", "25", "--label",
        "DEMO-FAT"}},
  };
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  for (const auto& Image : Images) {
    const std::string Out = (std::filesystem::path(Folder) / Image.File).string();
    std::vector<std::string> Args = {ExecutableFolder() + Image.Generator, "--out", Out, "--seed", "1"};
    Args.insert(Args.end(), Image.Extra.begin(), Image.Extra.end());
    std::fprintf(stderr, "Making %s ...\n", Out.c_str());
    if (!Run(Args)) {
      std::fprintf(stderr, "twdv: %s failed\n", Args[0].c_str());
      return ExitError;
    }
    char Letter = 0;
    // Files are compared by identity, not by path text, so a rerun that regenerates the same file
    // keeps its letter; if several entries match, the last one wins.
    for (const auto& [Mapped, Path] : Table.Targets())
      if (std::filesystem::equivalent(Path, Out, Error)) Letter = Mapped;
    if (!Letter) Letter = Table.MapTemporary(Out);
    std::printf("%c: = %s\n", Letter, Table.Target(Letter).c_str());
  }
  Table.Save(TDriveTable::DefaultFileName());
  return ExitDone;
}
