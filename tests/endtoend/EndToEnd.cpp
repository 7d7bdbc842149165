/*
 * Builds NTFS and FAT test images with the project's generators, reads each file back through
 * outside tools (ntfscat for NTFS, ReadWithMcopy otherwise) into checksums, runs the file-system
 * checkers, and measures the used-cluster layout through the project's own read-only volume back
 * ends. MakeTemplate ties generation to PeerChecksums and rejects an image that the peer tool
 * cannot fully read. RunTwdv and StartTwdv fork the built twdv with TWDV_APP_DIR set. RunTwdv then
 * waits and returns the exit code, the standard error and the standard output parsed as JSON.
 */
#include "EndToEnd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"
#include "platform/ntfs/TNtfsGenerator.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

// Wraps Text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// The standard output of a shell command (its errors discarded) and its status.
std::string CommandOutput(const std::string& Command, int& Status) {
  FILE* Pipe = ::popen((Command + " 2>/dev/null").c_str(), "r");
  if (!Pipe) throw std::runtime_error("cannot run " + Command);
  std::string Out;
  char Buffer[65536];
  for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Out.append(Buffer, N);
  // pclose gives the wait status, so 0 means that the command exited with 0.
  Status = ::pclose(Pipe);
  return Out;
}

std::string Slashed(const std::string& Relative) {
  // Data\a.txt becomes /Data/a.txt, the absolute form the peer tools are given.
  std::string Path = "/" + Relative;
  for (char& C : Path)
    if (C == '\\') C = '/';
  return Path;
}

std::vector<std::string> Argv(const std::vector<std::string>& Args) {
  std::vector<std::string> All = {std::string(TWDV_BINARY_DIR) + "/twdv"};
  All.insert(All.end(), Args.begin(), Args.end());
  return All;
}

pid_t Spawn(const std::string& AppDir, const std::vector<std::string>& Args, const std::string& OutFile,
            const std::string& ErrFile) {
  std::vector<std::string> All = Argv(Args);
  // The argv array is built before fork and points into All's strings; the child's copy of those
  // strings stays valid up to execv.
  std::vector<char*> Pointers;
  for (auto& A : All) Pointers.push_back(A.data());
  Pointers.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::setenv("TWDV_APP_DIR", AppDir.c_str(), 1);
    const int Out = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // In the child, standard output and standard error go to the two files. Exit code 126 marks a
    // failed redirection and 127 an execv that returned, and both surface as RunTwdv's Code.
    if (Out < 0 || Err < 0 || ::dup2(Out, 1) < 0 || ::dup2(Err, 2) < 0) ::_exit(126);
    ::execv(Pointers[0], Pointers.data());
    ::_exit(127);
  }
  return Child;
}

std::string ReadAll(const std::string& Path) {
  std::FILE* In = std::fopen(Path.c_str(), "rb");
  if (!In) return {};
  std::string Out;
  char Buffer[65536];
  for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, In)) > 0;) Out.append(Buffer, N);
  std::fclose(In);
  return Out;
}

}  // namespace

const char* KindName(TImageKind Kind) {
  // Any kind other than Ntfs and Fat is named fat16.
  return Kind == TImageKind::Ntfs ? "ntfs" : Kind == TImageKind::Fat ? "fat" : "fat16";
}

TTemplate MakeTemplate(TImageKind Kind, const std::string& Image, std::uint64_t Seed) {
  TTemplate T;
  T.Image = Image;
  if (Kind == TImageKind::Ntfs) {
    TNtfsGenOptions O;
    O.Out = Image;
    O.Seed = Seed;
    O.Size = 48ull << 20;
    O.Files = 120;
    O.Folders = 10;
    O.FragmentedPercent = 25;
    O.LargeFolders = 1;
    O.LargeFolderEntries = 40;
    T.Files = GenerateNtfsImage(O).FilePaths;
  } else {
    TFatImageOptions O;
    O.Out = Image;
    O.Seed = Seed;
    O.Size = 40ull << 20;
    // FAT16 gets four sectors a cluster and FAT32 one. Only files, not folders, go into Files.
    O.FatBits = Kind == TImageKind::Fat16 ? 16 : 32;
    O.SectorsPerCluster = Kind == TImageKind::Fat16 ? 4 : 1;
    O.Files = 120;
    O.Folders = 10;
    O.FragmentedPercent = 25;
    O.MaxFileSize = 48 << 10;
    std::vector<TFatImageEntry> Made;
    std::string Why;
    if (!MakeFatImage(O, Made, Why)) throw std::runtime_error(Why);
    for (const auto& E : Made)
      if (!E.Folder) T.Files.push_back(E.Path);
  }
  T.Sums = PeerChecksums(Kind, Image, T.Files);
  // A file that the peer tool cannot read is absent from Sums, so differing sizes mean the new
  // image is not fully readable.
  if (T.Sums.size() != T.Files.size()) throw std::runtime_error("the peer tool cannot read the new image");
  return T;
}

std::map<std::string, std::uint64_t> PeerChecksums(TImageKind Kind, const std::string& Image,
                                                   const std::vector<std::string>& Files) {
  std::map<std::string, std::uint64_t> Sums;
  for (const auto& File : Files) {
    std::string Bytes;
    bool Read = false;
    if (Kind == TImageKind::Ntfs) {
      int Status = 0;
      Bytes = CommandOutput("ntfscat -f " + Quoted(Image) + " " + Quoted(Slashed(File)), Status);
      Read = Status == 0;
    } else {
      Read = ReadWithMcopy(Image, File, Bytes);
    }
    // A file that could not be read is left out rather than given a checksum.
    if (Read) Sums[File] = ContentChecksum(Bytes);
  }
  return Sums;
}

bool PeerCheckerPasses(TImageKind Kind, const std::string& Image, bool LostClustersAllowed,
                       std::string& Report) {
  if (Kind == TImageKind::Ntfs) {
    const int Status = RunProgram({"ntfsfix", "-n", Image}, &Report);
    return Status == 0;
  }
  // A clean fsck.fat run passes at once. Otherwise the image passes only with LostClustersAllowed,
  // and only if every report line matches one of the lines accepted below; any other line fails.
  if (FsckClean(Image, Report)) return true;
  if (!LostClustersAllowed) return false;
  // What a move cut short may leave: clusters marked used that no file owns,
  // the free count that follows from them, and the two FAT copies caught
  // between their writes (both describe whole files).
  std::istringstream Lines(Report);
  for (std::string Line; std::getline(Lines, Line);) {
    const bool Allowed = Line.empty() || Line.rfind("fsck.fat ", 0) == 0 ||
                         Line.rfind("Checking we can", 0) == 0 || Line == "Leaving filesystem unchanged." ||
                         Line.find(" files, ") != std::string::npos || Line.rfind("Reclaimed ", 0) == 0 ||
                         Line.rfind("Free cluster summary wrong", 0) == 0 || Line == "  Auto-correcting." ||
                         Line == "FATs differ but appear to be intact." || Line == "  Using first FAT." ||
                         Line == "  Invalid '..' entry in the second slot. Fixing." ||
                         Line.rfind("/", 0) == 0;
    if (!Allowed) return false;
  }
  return true;
}

std::vector<bool> UsedClusterMap(TImageKind Kind, const std::string& Image) {
  std::unique_ptr<IVolumeControl> Control;
  if (Kind == TImageKind::Ntfs) {
    TNtfsOptions Options;
    Options.ReadOnly = true;
    Control = std::make_unique<TNtfsVolume>('M', Image, Options);
  } else {
    TFatOptions Options;
    Options.ReadOnly = true;
    Control = std::make_unique<TFatVolume>('M', Image, std::move(Options));
  }
  // The back end was built for letter M, so its device path is \\.\M:.
  const THandle Volume = Control->OpenVolume("\\\\.\\M:");
  if (!IsValidHandle(Volume)) throw std::runtime_error("cannot open " + Image);
  std::uint32_t SectorsPerCluster = 0, BytesPerSector = 0, Free = 0, Total = 0;
  // Only Total, the cluster count, is used: it sizes the bitmap that UsedClusters reads.
  Control->GetDiskFreeSpace("M:\\", SectorsPerCluster, BytesPerSector, Free, Total);
  std::vector<bool> Used = UsedClusters(*Control, Volume, Total);
  Control->CloseHandle(Volume);
  return Used;
}

// With clusters 0, 1 and 4 used, Used is 3, MeanUsedLcn is 5 / 3 ≈ 1.67, LastUsed is 4 and
// FreeBelowLastUsed is 4 + 1 − 3 = 2. With nothing used, LastUsed stays −1 and all three derived
// values are 0.
TLayout MeasureLayout(TImageKind Kind, const std::string& Image) {
  const std::vector<bool> Used = UsedClusterMap(Kind, Image);
  TLayout L;
  double Sum = 0;
  for (std::size_t K = 0; K < Used.size(); ++K) {
    if (!Used[K]) continue;
    ++L.Used;
    Sum += static_cast<double>(K);
    L.LastUsed = static_cast<std::int64_t>(K);
  }
  L.MeanUsedLcn = L.Used ? Sum / static_cast<double>(L.Used) : 0;
  L.FreeBelowLastUsed = L.LastUsed + 1 - L.Used;
  return L;
}

TTwdvRun RunTwdv(const std::string& AppDir, const std::vector<std::string>& Args) {
  // Both output files go in AppDir and are truncated on each run.
  const std::string OutFile = AppDir + "/twdv.out", ErrFile = AppDir + "/twdv.err";
  const pid_t Child = Spawn(AppDir, Args, OutFile, ErrFile);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  TTwdvRun Run;
  // A child ended by a signal reads as 128 plus the signal number, so SIGKILL gives 137.
  Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  Run.Err = ReadAll(ErrFile);
  // Parsing with exceptions off yields a discarded value when the output is not JSON, which
  // callers test with is_discarded.
  Run.Result = nlohmann::json::parse(ReadAll(OutFile), nullptr, false);
  return Run;
}

pid_t StartTwdv(const std::string& AppDir, const std::vector<std::string>& Args) {
  // Nothing here waits for the child, and its output goes to /dev/null.
  return Spawn(AppDir, Args, "/dev/null", "/dev/null");
}

void CopyFile(const std::string& From, const std::string& To) {
  // overwrite_existing lets each copy replace an image that an earlier copy left.
  std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing);
}
