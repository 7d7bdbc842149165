#pragma once
// Whole jobs of the twdv program on generated NTFS and FAT images, checked
// with the peer tools of each file system: the checker, every file read back
// byte for byte, and the layout of the used clusters.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

enum class TImageKind { Ntfs, Fat, Fat16 };

const char* KindName(TImageKind Kind);

// A generated image and what it holds, read back through the peer tool.
struct TTemplate {
  std::string Image;
  std::vector<std::string> Files;             // relative paths, backslashes
  std::map<std::string, std::uint64_t> Sums;  // checksum of each file's data
};

// Generates a small image of Kind at Image; the checksums come from the peer tool.
TTemplate MakeTemplate(TImageKind Kind, const std::string& Image, std::uint64_t Seed);

// Each file's data as the peer tool reads it (ntfscat, mcopy); a file it cannot
// read is missing from the result.
std::map<std::string, std::uint64_t> PeerChecksums(TImageKind Kind, const std::string& Image,
                                                   const std::vector<std::string>& Files);

// ntfsfix -n or fsck.fat -n. With LostClustersAllowed, fsck.fat may also
// report clusters that nobody owns and what follows from them (a move cut
// short leaves them). Report receives the checker's output.
bool PeerCheckerPasses(TImageKind Kind, const std::string& Image, bool LostClustersAllowed,
                       std::string& Report);

// Where the used clusters lie, read through our own back end.
struct TLayout {
  std::int64_t Used = 0;
  double MeanUsedLcn = 0;
  std::int64_t LastUsed = -1;
  std::int64_t FreeBelowLastUsed = 0;  // free clusters between used ones
};
TLayout MeasureLayout(TImageKind Kind, const std::string& Image);
// The volume bitmap as the image holds it: one flag per cluster, true when used.
std::vector<bool> UsedClusterMap(TImageKind Kind, const std::string& Image);

// The twdv program of the build, with TWDV_APP_DIR set to AppDir.
struct TTwdvRun {
  int Code = -1;
  nlohmann::json Result;  // the --json output, when it parsed
  std::string Err;
};
TTwdvRun RunTwdv(const std::string& AppDir, const std::vector<std::string>& Args);
// Starts twdv without waiting; its output is discarded.
pid_t StartTwdv(const std::string& AppDir, const std::vector<std::string>& Args);

// Copies a file (the template) over another.
void CopyFile(const std::string& From, const std::string& To);
