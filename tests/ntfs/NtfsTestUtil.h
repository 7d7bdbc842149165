#pragma once
// Helpers of the NTFS suite: peer tools of libntfs-3g run on an image, and
// small images made for a test.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/IVolumeControl.h"
#include "platform/ntfs/TNtfsGenerator.h"
#include "platform/ntfs/TNtfsRuns.h"

// Readable runs in test messages.
inline void PrintTo(const TNtfsRun& Run, std::ostream* Out) {
  *Out << "(vcn " << Run.Vcn << ", lcn " << Run.Lcn << ", " << Run.Length << ")";
}

// Runs a shell command; its standard output, and its exit status in Status.
std::string RunCommand(const std::string& Command, int* Status = nullptr);
// Quotes for the shell.
std::string Quoted(const std::string& Text);
// A file's bytes through ntfscat ("A\b" relative to the root); throws when ntfscat fails.
std::string Ntfscat(const std::string& Image, const std::string& RelativePath);
std::uint64_t Checksum(const std::string& Bytes);
// Checksums of every file through ntfscat.
std::map<std::string, std::uint64_t> Checksums(const std::string& Image,
                                               const std::vector<std::string>& Files);

// The cluster accounting of ntfsresize -i -f -v.
struct TAccounting {
  int Missing = 0;  // clusters in use but marked free: damage
  int Extra = 0;    // clusters marked used that nothing owns: leaks
  bool Ran = false;
  std::string Output;
};
TAccounting CheckAccounting(const std::string& Image);
// ntfsfix -n passes.
bool NtfsfixPasses(const std::string& Image);

// Options of a small generated volume the tests share.
TNtfsGenOptions SmallVolume(const std::string& Out, std::uint64_t Seed = 11);

// Extents of an open handle through the retrieval request, growing the buffer
// on ERROR_MORE_DATA.
std::vector<TNtfsRun> RetrievedRuns(IVolumeControl& Control, THandle File);
