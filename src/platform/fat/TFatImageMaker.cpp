/*
 * Builds seeded FAT test images and runs the peer tools that check them. MakeFatImage formats an
 * image with mkfs.fat and plans folders and file contents from one generator. It creates the
 * folders with mmd and copies staged host files in with mcopy. It then reopens the image through
 * TFatVolume and splits the chosen files and folders with Fragment, which moves cluster runs to
 * free places found by UsedClusters and FreeRunFrom. Every external tool runs through RunProgram,
 * which fixes the locale, the mtools drive check and the clock in the child's environment.
 * Planning, content and fragmentation all draw from one generator in a fixed order, so one seed
 * yields one tree.
 */
#include "platform/fat/TFatImageMaker.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>

#include "platform/TWStrings.h"
#include "platform/fat/TFatVolume.h"

// The process environment, which RunProgram copies into the child's environment with a few
// variables replaced.
extern char** environ;

namespace {

// Turns a backslash path relative to the root into an mtools path on the image given with -i:
// "Docs\a.txt" becomes "::/Docs/a.txt", and an empty path gives the root "::/".
std::string MtoolsPath(const std::string& RelativePath) {
  std::string P = "::/" + RelativePath;
  std::replace(P.begin(), P.end(), '\\', '/');
  return P;
}

// Closes the descriptor it holds when it goes out of scope; -1 means nothing to close, so code
// that closes the descriptor early sets Fd to -1 to keep it from being closed twice.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// A volume opened on an image with the handle the moves need.
struct TOpenVolume {
  std::unique_ptr<TFatVolume> Control;
  THandle Volume = INVALID_HANDLE_VALUE;
  // Opens the image as drive Z and then the volume handle by its device path; a failed open leaves
  // Volume invalid, which Ok reports, and the destructor closes only a valid handle.
  explicit TOpenVolume(const std::string& Image) : Control(std::make_unique<TFatVolume>('Z', Image)) {
    Volume = Control->OpenVolume("\\\\.\\Z:");
  }
  ~TOpenVolume() {
    if (IsValidHandle(Volume)) Control->CloseHandle(Volume);
  }
  bool Ok() const { return IsValidHandle(Volume); }
};

// Splits the file's chain at random distinct cut points and moves each piece, in order, to a free
// run that starts at a random cluster, so neighbouring pieces tend to land apart. A full volume
// ends the splitting early without failing; only an open, bitmap or move error returns false with
// Why set.
bool Fragment(TOpenVolume& V, const std::string& RelativePath, int Pieces, std::mt19937_64& Random,
              std::string& Why) {
  const auto Chain = V.Control->ChainOf(RelativePath);
  const auto Length = static_cast<std::uint32_t>(Chain.size());
  if (Length < 2 || Pieces < 2) return true;  // nothing to split
  Pieces = std::min<int>(Pieces, static_cast<int>(Length));
  std::set<std::uint32_t> Cuts;
  // A chain of Length clusters has only Length - 1 places to cut, which is why Pieces was capped
  // at Length; the set drops repeated draws. Example: Length 10 and Pieces 3 may give cuts {4, 7}
  // and bounds 0, 4, 7, 10, which are pieces of 4, 3 and 3 clusters.
  while (Cuts.size() + 1 < static_cast<std::size_t>(Pieces))
    Cuts.insert(1 + static_cast<std::uint32_t>(Random() % (Length - 1)));
  std::vector<std::uint32_t> Bounds{0};
  Bounds.insert(Bounds.end(), Cuts.begin(), Cuts.end());
  Bounds.push_back(Length);
  const std::string WinPath = std::string("Z:\\") + RelativePath;
  // MakeFatImage also passes folders here, so the open uses FILE_FLAG_BACKUP_SEMANTICS, which the
  // Windows call needs to open a folder.
  const THandle File = V.Control->CreateFile(WinPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!IsValidHandle(File)) return Why = "cannot open " + RelativePath, false;
  bool Ok = true;
  for (std::size_t K = 0; K + 1 < Bounds.size() && Ok; ++K) {
    const std::uint32_t Count = Bounds[K + 1] - Bounds[K];
    // The bitmap is read again for every piece because the previous move took some clusters and
    // freed others.
    const auto Used = UsedClusters(*V.Control, V.Volume, V.Control->Geometry().ClusterCount);
    if (Used.empty()) return Why = "cannot read the volume bitmap", false;
    // Takes the first free run of Count clusters at or after a random start; the piece that begins
    // at cluster Bounds[K] of the file moves to Target.
    const std::int64_t Target = FreeRunFrom(Used, static_cast<std::int64_t>(Random() % Used.size()), Count);
    if (Target < 0) break;  // the volume is too full to split further
    MOVE_FILE_DATA Move{File, Bounds[K], Target, Count};
    // A nonzero result is an error code; the loop stops, but the file handle is still closed
    // below.
    if (const auto Error = V.Control->MoveFile(V.Volume, Move)) {
      Why = "move failed with " + std::to_string(Error) + " for " + RelativePath;
      Ok = false;
    }
  }
  V.Control->CloseHandle(File);
  return Ok;
}

// Fills Size bytes from the generator, 8 bytes per draw, with the last draw cut short: Size 10
// takes two draws and uses 8 + 2 bytes.
std::string ContentOf(std::uint64_t Size, std::mt19937_64& Random) {
  std::string Bytes(Size, '\0');
  for (std::size_t K = 0; K < Bytes.size(); K += 8) {
    const std::uint64_t R = Random();
    std::memcpy(&Bytes[K], &R, std::min<std::size_t>(8, Bytes.size() - K));
  }
  return Bytes;
}

}  // namespace

// Asks for the bitmap from cluster 0 into a buffer of the header plus one bit per cluster, with
// spare bytes for a partial last byte; bit K % 8 of byte K / 8 is cluster K. Any error gives an
// empty vector, which callers treat as failure.
std::vector<bool> UsedClusters(IVolumeControl& Control, THandle Volume, std::uint32_t TotalClusters) {
  std::vector<std::uint8_t> Buffer(VolumeBitmapHeaderSize + TotalClusters / 8 + 8);
  std::vector<bool> Used;
  if (Control.GetVolumeBitmap(Volume, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size())) !=
      ERROR_SUCCESS)
    return Used;
  const auto* B = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Buffer.data());
  for (std::uint32_t K = 0; K < TotalClusters; ++K) Used.push_back((B->Buffer[K / 8] >> (K % 8)) & 1);
  return Used;
}

// Walks at most twice around the volume from Start, counting free clusters in a row, and restarts
// the count at cluster 0 so a run never joins the end to the start. Example: Used {F, F, U, F},
// Start 3, Length 2: cluster 3 counts 1, cluster 0 restarts at 1, cluster 1 makes 2, so it returns
// 0.
std::int64_t FreeRunFrom(const std::vector<bool>& Used, std::int64_t Start, std::int64_t Length) {
  const auto Total = static_cast<std::int64_t>(Used.size());
  if (Length <= 0 || Length > Total) return -1;
  std::int64_t Run = 0;
  for (std::int64_t Step = 0; Step < 2 * Total; ++Step) {
    const std::int64_t K = (Start + Step) % Total;
    if (K == 0) Run = 0;  // runs do not wrap around the volume's end
    Run = Used[static_cast<std::size_t>(K)] ? 0 : Run + 1;
    if (Run == Length) return K + 1 - Length;
  }
  return -1;
}

std::uint64_t ContentChecksum(const std::string& Bytes) {
  // The 64-bit FNV-1a offset basis; each byte is xored in and then multiplied by the FNV prime, so
  // equal content gives the same checksum on every run.
  std::uint64_t Hash = 1469598103934665603ull;
  for (unsigned char C : Bytes) {
    Hash ^= C;
    Hash *= 1099511628211ull;
  }
  return Hash;
}

// Spawns the program on a pipe and reads the pipe to its end before waiting. A child that writes
// more than the pipe holds is therefore never blocked while the parent waits. stdout always goes
// into the pipe; stderr joins it only when Output is given, and otherwise the collected text is
// dropped.
int RunProgram(const std::vector<std::string>& Argv, std::string* Output) {
  if (Argv.empty()) return -1;
  int Pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the write end that dup2 installs as
  // its stdout (and stderr).
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return -1;
  TFd Read{Pipe[0]}, Write{Pipe[1]};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Write.Fd, 1);
  if (Output) posix_spawn_file_actions_adddup2(&Actions, Write.Fd, 2);
  // mtools reads names as UTF-8 only with a UTF-8 locale; its drive checks are off for images;
  // a fixed clock makes the images of one seed identical byte for byte.
  std::vector<std::string> Env;
  // Any inherited LC_ALL or MTOOLS_SKIP_CHECK is dropped, so the values appended below are the
  // only ones the child sees.
  for (char** E = environ; *E; ++E)
    if (std::strncmp(*E, "LC_ALL=", 7) != 0 && std::strncmp(*E, "MTOOLS_SKIP_CHECK=", 18) != 0)
      Env.emplace_back(*E);
  Env.emplace_back("LC_ALL=C.UTF-8");
  Env.emplace_back("MTOOLS_SKIP_CHECK=1");
  Env.emplace_back("SOURCE_DATE_EPOCH=1000000000");
  std::vector<char*> EnvP, ArgP;
  for (auto& S : Env) EnvP.push_back(S.data());
  EnvP.push_back(nullptr);
  std::vector<std::string> Args = Argv;
  for (auto& S : Args) ArgP.push_back(S.data());
  ArgP.push_back(nullptr);
  pid_t Pid = 0;
  const int Spawned = posix_spawnp(&Pid, ArgP[0], &Actions, nullptr, ArgP.data(), EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Write.Fd);
  // The parent has just closed its write end and marks it closed here; without that close, read
  // below would never see end of file, because the parent itself would still hold the pipe open.
  Write.Fd = -1;
  if (Spawned != 0) return -1;
  std::string Collected;
  char Buffer[65536];
  for (;;) {
    const ssize_t Got = ::read(Read.Fd, Buffer, sizeof Buffer);
    // Interrupted reads are retried; zero (end of file) or any other error ends the collection.
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    Collected.append(Buffer, static_cast<std::size_t>(Got));
  }
  int Status = 0;
  // Waits through interruptions; a child killed by a signal gives -1, the same as one that could
  // not be started.
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (Output) *Output = std::move(Collected);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Replaces any file at Image with an empty one of Size bytes before mkfs.fat writes into it;
// --invariant keeps mkfs.fat's output independent of time and randomness. A FatBits or
// SectorsPerCluster of 0, or an empty Label, leaves that choice to mkfs.fat.
bool FormatFatImage(const std::string& Image, std::uint64_t Size, int FatBits, int SectorsPerCluster,
                    const std::string& Label, const std::vector<std::string>& Extra, std::string& Why) {
  std::error_code Ignored;
  std::filesystem::remove(Image, Ignored);
  {
    std::ofstream Create(Image, std::ios::binary);
    if (!Create) return Why = "cannot create " + Image, false;
  }
  std::filesystem::resize_file(Image, Size, Ignored);
  if (Ignored) return Why = "cannot size " + Image, false;
  std::vector<std::string> Argv{"mkfs.fat", "--invariant"};
  if (FatBits) Argv.insert(Argv.end(), {"-F", std::to_string(FatBits)});
  if (SectorsPerCluster) Argv.insert(Argv.end(), {"-s", std::to_string(SectorsPerCluster)});
  if (!Label.empty()) Argv.insert(Argv.end(), {"-n", Label});
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.push_back(Image);
  std::string Output;
  if (RunProgram(Argv, &Output) != 0) return Why = "mkfs.fat failed: " + Output, false;
  return true;
}

bool MakeFatFolders(const std::string& Image, const std::vector<std::string>& Folders, std::string& Why) {
  // Names go to mmd in batches of 500 per run, which keeps each command line bounded. Folders are
  // created in list order, so parents must come before their children, which MakeFatImage's plan
  // guarantees.
  for (std::size_t First = 0; First < Folders.size(); First += 500) {
    std::vector<std::string> Argv{"mmd", "-i", Image};
    for (std::size_t K = First; K < std::min(Folders.size(), First + 500); ++K)
      Argv.push_back(MtoolsPath(Folders[K]));
    std::string Output;
    if (RunProgram(Argv, &Output) != 0) return Why = "mmd failed: " + Output, false;
  }
  return true;
}

bool CopyIntoFatImage(const std::string& Image, const std::vector<std::string>& HostFiles,
                      const std::string& TargetFolder, std::string& Why) {
  std::string Target = MtoolsPath(TargetFolder);
  // The trailing slash makes the target a folder, so several files can be copied into it; the
  // root's "::/" already ends in one.
  if (Target.back() != '/') Target += '/';
  for (std::size_t First = 0; First < HostFiles.size(); First += 500) {
    std::vector<std::string> Argv{"mcopy", "-i", Image};
    for (std::size_t K = First; K < std::min(HostFiles.size(), First + 500); ++K)
      Argv.push_back(HostFiles[K]);
    Argv.push_back(Target);
    std::string Output;
    if (RunProgram(Argv, &Output) != 0) return Why = "mcopy failed: " + Output, false;
  }
  return true;
}

// mkstemp creates a unique empty file, which mcopy then overwrites (-o) without asking (-n). The
// file is removed whether or not the copy worked, and Bytes is left as it was when the copy
// failed.
bool ReadWithMcopy(const std::string& Image, const std::string& RelativePath, std::string& Bytes) {
  char Pattern[] = "/tmp/twdv-mcopy-XXXXXX";
  const int Fd = ::mkstemp(Pattern);
  if (Fd < 0) return false;
  ::close(Fd);
  std::string Output;
  const bool Ok =
      RunProgram({"mcopy", "-n", "-o", "-i", Image, MtoolsPath(RelativePath), Pattern}, &Output) == 0;
  if (Ok) {
    std::ifstream In(Pattern, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  ::unlink(Pattern);
  return Ok;
}

// fsck.fat -n checks without changing the image; a zero exit status counts as clean.
bool FsckClean(const std::string& Image, std::string& Report) {
  return RunProgram({"fsck.fat", "-n", Image}, &Report) == 0;
}

bool FragmentFatFile(const std::string& Image, const std::string& RelativePath, int Pieces,
                     std::uint64_t Seed, std::string& Why) {
  TOpenVolume V(Image);
  if (!V.Ok()) return Why = "cannot open " + Image + ": " + V.Control->OpenErrorText(), false;
  std::mt19937_64 Random(Seed);
  // The seed alone decides the cut points and targets, so the same image and seed fragment the
  // same way.
  return Fragment(V, RelativePath, Pieces, Random, Why);
}

bool MakeFatImage(const TFatImageOptions& O, std::vector<TFatImageEntry>& Made, std::string& Why) {
  Made.clear();
  if (!FormatFatImage(O.Out, O.Size, O.FatBits, O.SectorsPerCluster, O.Label, {}, Why)) return false;
  std::uint32_t ClusterBytes = 0, TotalClusters = 0;
  {
    // The probe lives in its own scope so that it is closed before mtools writes to the image; it
    // supplies the cluster size and count for the budget and for the FAT32 check.
    TFatVolume Probe('Z', O.Out);
    if (Probe.OpenError()) return Why = "fresh image unreadable: " + Probe.OpenErrorText(), false;
    ClusterBytes = Probe.Geometry().BytesPerCluster;
    TotalClusters = Probe.Geometry().ClusterCount;
  }
  // mkfs.fat makes such volumes on request, but mtools then reads them as FAT16.
  if (O.FatBits == 32 && TotalClusters < 65525)
    return Why = "too few clusters for FAT32 (" + std::to_string(TotalClusters) +
                 "): give a larger size or smaller clusters",
           false;
  std::mt19937_64 Random(O.Seed);
  // Every random choice below draws from this one generator in a fixed order, so a change in the
  // order of draws changes the image for every seed.
  auto Pick = [&](std::size_t N) { return static_cast<std::size_t>(Random() % N); };

  // Folders: each under the root or an earlier folder, at most six levels deep.
  std::vector<std::string> Folders;  // relative paths
  std::vector<int> Depth;
  static const char* const FolderWords[] = {"Documents", "Photos 2019",   "Projects",
                                            "Résumés",   "Music Library", "archive",
                                            "SRC",       "Données",       "Backups – old"};
  // Parent 0 is the root and Parent N is Folders[N-1], so each folder hangs under an earlier one.
  // A parent that is already six deep is replaced by a random earlier index, which at worst ends
  // at the root.
  for (int K = 0; K < O.Folders; ++K) {
    std::size_t Parent = Folders.empty() ? 0 : Pick(Folders.size() + 1);
    while (Parent > 0 && Depth[Parent - 1] >= 6) Parent = Pick(Parent);
    // Every third folder gets a plain name such as DIR3; the others join a word, some with
    // non-ASCII characters, spaces or a dash, to the index, which keeps all names distinct.
    const std::string Name =
        (K % 3 == 0) ? "DIR" + std::to_string(K)
                     : std::string(FolderWords[Pick(std::size(FolderWords))]) + " " + std::to_string(K);
    Folders.push_back(Parent == 0 ? Name : Folders[Parent - 1] + "\\" + Name);
    Depth.push_back(Parent == 0 ? 1 : Depth[Parent - 1] + 1);
  }

  // Files, with a budget of about half the volume.
  std::uint64_t Budget = static_cast<std::uint64_t>(TotalClusters) * ClusterBytes / 2;
  struct TPlanned {
    std::string Folder, Name;
    std::string Content;
    int Pieces = 0;
  };
  std::vector<TPlanned> Files;
  static const char* const FileWords[] = {"Quarterly report", "holiday",      "Ünïcødé 名前", "notes",
                                          "Invoice",          "draft (copy)", "café menu",    "README"};
  static const char* const Extensions[] = {".txt", ".doc", ".jpg", ".bin", ".dat", ""};
  // Files with many fragments are 600 clusters each and are split into 300 pieces; one is added
  // only while it costs at most a third of what is left of the budget.
  const std::uint64_t ManySize = std::uint64_t{600} * ClusterBytes;
  for (int K = 0; K < O.ManyFragmentFiles; ++K) {
    if (ManySize > Budget / 3) break;
    Budget -= ManySize;
    Files.push_back({"", "Many fragments " + std::to_string(K) + ".bin", ContentOf(ManySize, Random), 300});
  }
  for (int K = 0; K < O.Files; ++K) {
    TPlanned F;
    const std::size_t Where = Pick(Folders.size() + 1);
    F.Folder = Where == 0 ? "" : Folders[Where - 1];
    switch (K % 4) {
      case 0:
        F.Name = "F" + std::to_string(K) + ".DAT";
        break;
      case 1:
        F.Name = "f" + std::to_string(K) + ".txt";
        break;
      default:
        F.Name = std::string(FileWords[Pick(std::size(FileWords))]) + " " + std::to_string(K) +
                 Extensions[Pick(std::size(Extensions))];
    }
    // One file in ten is empty, six in ten hold 1 byte up to 4 clusters, and three in ten hold 1
    // byte up to MaxFileSize; a size beyond the remaining budget becomes 0.
    const std::size_t Kind = Pick(10);
    std::uint64_t Size = Kind == 0  ? 0
                         : Kind < 7 ? Random() % (4 * ClusterBytes) + 1
                                    : Random() % O.MaxFileSize + 1;
    if (Size > Budget) Size = 0;
    Budget -= Size;
    F.Content = ContentOf(Size, Random);
    const std::uint64_t Clusters = (Size + ClusterBytes - 1) / ClusterBytes;
    // Only files of two or more clusters are split, into 2 to 9 pieces: with 3 clusters, Pick(2)
    // gives 2 or 3 pieces.
    if (Clusters >= 2 && static_cast<int>(Pick(100)) < O.FragmentedPercent)
      F.Pieces = 2 + static_cast<int>(Pick(std::min<std::uint64_t>(Clusters - 1, 8)));
    Files.push_back(std::move(F));
  }

  // Stage the tree on the host, then copy it in folder by folder, in a fixed order.
  char Stage[] = "/tmp/twdv-stage-XXXXXX";
  // Cleanup removes the staging folder and everything in it on every return below.
  if (!::mkdtemp(Stage)) return Why = "cannot make a staging folder", false;
  struct TRemove {
    std::string Dir;
    ~TRemove() {
      std::error_code Ignored;
      std::filesystem::remove_all(Dir, Ignored);
    }
  } Cleanup{Stage};
  if (!MakeFatFolders(O.Out, Folders, Why)) return false;
  std::vector<std::string> Order{""};
  Order.insert(Order.end(), Folders.begin(), Folders.end());
  // Index 0 is the root. Each folder's files are written to a numbered host subfolder, so equal
  // names in different folders do not collide. They are copied in with mcopy batches, and the
  // subfolder is deleted before the next folder.
  for (std::size_t FolderIndex = 0; FolderIndex < Order.size(); ++FolderIndex) {
    const std::filesystem::path Host = std::filesystem::path(Stage) / std::to_string(FolderIndex);
    std::filesystem::create_directories(Host);
    std::vector<std::string> HostFiles;
    for (const auto& F : Files) {
      if (F.Folder != Order[FolderIndex]) continue;
      const auto P = Host / F.Name;
      std::ofstream Out(P, std::ios::binary);
      Out << F.Content;
      if (!Out) return Why = "cannot stage " + P.string(), false;
      HostFiles.push_back(P.string());
    }
    if (!HostFiles.empty() && !CopyIntoFatImage(O.Out, HostFiles, Order[FolderIndex], Why)) return false;
    std::filesystem::remove_all(Host);
  }

  // Fragment the chosen files and a share of the folders with our own moves.
  {
    TOpenVolume V(O.Out);
    if (!V.Ok()) return Why = "cannot open the filled image: " + V.Control->OpenErrorText(), false;
    V.Control->SetFlushEachStep(false);  // a fresh image: nothing to lose yet
    for (const auto& F : Files) {
      if (F.Pieces < 2) continue;
      const std::string Rel = F.Folder.empty() ? F.Name : F.Folder + "\\" + F.Name;
      // Files are split first, then folders; a failed move ends the whole build, with Why set by
      // Fragment.
      if (!Fragment(V, Rel, F.Pieces, Random, Why)) return false;
    }
    for (const auto& Folder : Folders)
      if (static_cast<int>(Pick(100)) < O.FragmentedPercent &&
          !Fragment(V, Folder, 2 + static_cast<int>(Pick(3)), Random, Why))
        return false;
  }

  // Made lists the folders first, with no size or checksum, then the files with their planned size
  // and checksum, so a test can compare what it reads back.
  for (const auto& Folder : Folders) Made.push_back({Folder, true, 0, 0});
  for (const auto& F : Files)
    Made.push_back({F.Folder.empty() ? F.Name : F.Folder + "\\" + F.Name, false, F.Content.size(),
                    ContentChecksum(F.Content)});
  return true;
}
