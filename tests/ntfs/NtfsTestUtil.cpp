/*
 * Runs the NTFS command-line tools on an image through a shell pipe and turns their output or exit
 * status into values the tests can assert on. Every tool call goes through RunCommand, and each
 * image path and file path passes through Quoted first. Ntfscat and Checksums read file contents
 * for before-and-after comparisons. CheckAccounting and NtfsfixPasses judge the volume's
 * consistency. SmallVolume builds the options of a small generated volume, and RetrievedRuns reads
 * a handle's extents through IVolumeControl.
 */
#include "ntfs/NtfsTestUtil.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// Only popen failing throws. A failing command shows up only in Status, which is pclose's raw wait
// status, where nonzero means failure. Standard error is not captured unless the command redirects
// it.
std::string RunCommand(const std::string& Command, int* Status) {
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (!Pipe) throw std::runtime_error("cannot run " + Command);
  std::string Output;
  char Buffer[65536];
  // The loop reads until fread returns 0, at end of output or on a read error.
  for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Output.append(Buffer, N);
  const int Result = ::pclose(Pipe);
  if (Status) *Status = Result;
  return Output;
}

// The path is made absolute and uses forward slashes, so "A\b" becomes "/A/b". The tool's error
// text is thrown away, and only the exit status decides whether this throws.
std::string Ntfscat(const std::string& Image, const std::string& RelativePath) {
  std::string Path = "/" + RelativePath;
  for (char& C : Path)
    if (C == '\\') C = '/';
  int Status = 0;
  std::string Bytes =
      RunCommand("ntfscat -f " + Quoted(Image) + " " + Quoted(Path) + " 2>/dev/null", &Status);
  if (Status != 0) throw std::runtime_error("ntfscat cannot read " + Path);
  return Bytes;
}

// This is 64-bit FNV-1a over the bytes, with the length XORed in at the end.
std::uint64_t Checksum(const std::string& Bytes) {
  std::uint64_t Hash = 1469598103934665603ull;
  for (unsigned char C : Bytes) Hash = (Hash ^ C) * 1099511628211ull;
  return Hash ^ Bytes.size();
}

std::map<std::string, std::uint64_t> Checksums(const std::string& Image,
                                               const std::vector<std::string>& Files) {
  std::map<std::string, std::uint64_t> Result;
  // A file ntfscat cannot read throws out of the whole call. A name listed twice keeps one entry.
  for (const std::string& File : Files) Result[File] = Checksum(Ntfscat(Image, File));
  return Result;
}

// The exit status is ignored. Ran shows whether the accounting step was reached at all, and
// Missing and Extra count the matching lines of the merged output.
TAccounting CheckAccounting(const std::string& Image) {
  TAccounting Result;
  int Status = 0;
  Result.Output = RunCommand("ntfsresize -i -f -v " + Quoted(Image) + " 2>&1", &Status);
  Result.Ran = Result.Output.find("Accounting clusters") != std::string::npos;
  std::istringstream Lines(Result.Output);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find("missing cluster in $Bitmap") != std::string::npos) ++Result.Missing;
    if (Line.find("extra cluster in $Bitmap") != std::string::npos) ++Result.Extra;
  }
  return Result;
}

bool NtfsfixPasses(const std::string& Image) {
  int Status = 0;
  // -n makes no changes, and only the exit status is used.
  RunCommand("ntfsfix -n " + Quoted(Image) + " 2>&1", &Status);
  return Status == 0;
}

TNtfsGenOptions SmallVolume(const std::string& Out, std::uint64_t Seed) {
  TNtfsGenOptions Options;
  Options.Out = Out;
  Options.Seed = Seed;
  // 24 << 20 bytes is 24 MiB.
  Options.Size = 24u << 20;
  Options.Files = 80;
  Options.Folders = 10;
  Options.FragmentedPercent = 40;
  Options.ManyExtentFiles = 1;
  Options.ManyExtentRuns = 300;
  Options.LargeFolders = 2;
  Options.LargeFolderEntries = 60;
  Options.MaxFileClusters = 12;
  return Options;
}

std::vector<TNtfsRun> RetrievedRuns(IVolumeControl& Control, THandle File) {
  // The first call has room for 4 extents, and each ERROR_MORE_DATA doubles the buffer and asks
  // again from VCN 0, so the whole list is read afresh. Any other error returns the list still
  // empty. A run's length is NextVcn minus the previous NextVcn: with StartingVcn 0 and NextVcn 4
  // then 10, the lengths are 4 and 6.
  std::vector<std::uint8_t> Buffer(RetrievalPointersHeaderSize + 4 * sizeof(RETRIEVAL_POINTERS_EXTENT));
  std::vector<TNtfsRun> Runs;
  for (;;) {
    const std::uint32_t Error =
        Control.GetRetrievalPointers(File, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size()));
    if (Error == ERROR_MORE_DATA) {
      Buffer.resize(Buffer.size() * 2);
      continue;
    }
    if (Error != ERROR_SUCCESS) return Runs;
    const auto* Out = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(Buffer.data());
    std::int64_t Vcn = Out->StartingVcn;
    for (std::uint32_t K = 0; K < Out->ExtentCount; ++K) {
      Runs.push_back({Vcn, Out->Extents[K].Lcn, Out->Extents[K].NextVcn - Vcn});
      Vcn = Out->Extents[K].NextVcn;
    }
    return Runs;
  }
}
