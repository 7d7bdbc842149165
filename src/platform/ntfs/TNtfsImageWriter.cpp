/*
 * Formats an image by running mkntfs in a child process, then mounts it through libntfs-3g and
 * writes into it. Paths become MFT references through Known, which starts with the root and gains
 * every path looked up or created, so each name is searched for once. Each operation opens the
 * inode it needs and closes it through TInodeGuard before returning or throwing. Format must run
 * before the constructor mounts the image.
 */
#include "platform/ntfs/TNtfsImageWriter.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/TWStrings.h"
#include "platform/ntfs/TNtfsLib.h"

extern "C" {
#include <ntfs-3g/reparse.h>
}

namespace {

// Reads errno when it throws, so it must follow the failing call before anything else can change
// errno.
[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error(What + ": " + std::strerror(errno));
}

// Joins the first Count parts with backslashes: {"A", "b.txt"} with Count 1 gives "A", and Count 0
// gives the root's key, the empty string.
std::string Normalise(const std::vector<std::string>& Parts, std::size_t Count) {
  std::string Path;
  for (std::size_t K = 0; K < Count; ++K) Path += (K ? "\\" : "") + Parts[K];
  return Path;
}

// Closes the inode at scope exit, on a throw too; a null inode is skipped.
struct TInodeGuard {
  ntfs_inode* Ni;
  ~TInodeGuard() {
    if (Ni) ntfs_inode_close(Ni);
  }
};

}  // namespace

void TNtfsImageWriter::Format(const std::string& Path, std::uint64_t Size, std::uint32_t ClusterSize,
                              const std::string& Label) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0) Fail("cannot create " + Path);
  const bool Sized = ::ftruncate(Fd, static_cast<off_t>(Size)) == 0;
  ::close(Fd);
  if (!Sized) Fail("cannot size " + Path);
  const std::string Cluster = std::to_string(ClusterSize);
  const pid_t Child = ::fork();
  if (Child < 0) Fail("fork");
  // The child silences stdout and stderr and tries each path in turn; execlp returns only when a
  // start fails, the bare name is searched on PATH, and 127 reports that none ran.
  if (Child == 0) {
    const int Null = ::open("/dev/null", O_WRONLY);
    if (Null >= 0) {
      ::dup2(Null, 1);
      ::dup2(Null, 2);
    }
    for (const char* Tool : {"/usr/sbin/mkntfs", "/sbin/mkntfs", "mkntfs"})
      ::execlp(Tool, "mkntfs", "-F", "-Q", "-q", "-c", Cluster.c_str(), "-L", Label.c_str(), Path.c_str(),
               static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  // Any non-zero exit or a death by signal throws, with the raw wait status.
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    throw std::runtime_error("mkntfs failed on " + Path + " (status " + std::to_string(Status) + ")");
}

TNtfsImageWriter::TNtfsImageWriter(const std::string& Path) {
  Vol = ntfs_mount(Path.c_str(), NTFS_MNT_NONE);
  if (!Vol) Fail("cannot mount " + Path);
  // Every path lookup ends at this empty key.
  Known[""] = MK_MREF(FILE_root, 0);
}

TNtfsImageWriter::~TNtfsImageWriter() {
  Close();
}

void TNtfsImageWriter::Close() {
  // Setting Vol to null makes a second Close, or the destructor after Close, do nothing.
  if (Vol) ntfs_umount(Vol, FALSE);
  Vol = nullptr;
}

std::uint32_t TNtfsImageWriter::ClusterSize() const {
  return Vol->cluster_size;
}

std::int64_t TNtfsImageWriter::FreeClusters() const {
  // Refreshes the library's free count before it is read.
  ntfs_volume_get_free_space(Vol);
  return Vol->free_clusters;
}

// Resolves recursively: for "A\b" with only the root known, A is looked up in the root and cached,
// then b in A; slash and backslash forms normalise to the same key.
std::uint64_t TNtfsImageWriter::RefOf(const std::string& Path) {
  const auto Parts = SplitPath(Path);
  const std::string Key = Normalise(Parts, Parts.size());
  auto It = Known.find(Key);
  if (It != Known.end()) return It->second;
  const std::uint64_t Parent = RefOf(Normalise(Parts, Parts.size() - 1));
  TInodeGuard Dir{ntfs_inode_open(Vol, Parent)};
  if (!Dir.Ni) Fail("cannot open the folder of " + Path);
  const std::u16string Name = Utf8ToUtf16(Parts.back());
  const u64 Ref = ntfs_inode_lookup_by_name(Dir.Ni, reinterpret_cast<const ntfschar*>(Name.data()),
                                            static_cast<int>(Name.size()));
  // A lookup that finds nothing returns -1 and throws here.
  if (Ref == static_cast<u64>(-1)) Fail("no such file " + Path);
  Known[Key] = Ref;
  return Ref;
}

ntfs_inode* TNtfsImageWriter::OpenInode(const std::string& Path) {
  ntfs_inode* Ni = ntfs_inode_open(Vol, RefOf(Path));
  if (!Ni) Fail("cannot open " + Path);
  return Ni;
}

std::uint64_t TNtfsImageWriter::CreateChild(const std::string& Path, bool Folder) {
  const auto Parts = SplitPath(Path);
  if (Parts.empty()) throw std::runtime_error("empty path");
  // The parent must already exist, since OpenInode throws otherwise.
  TInodeGuard Dir{OpenInode(Normalise(Parts, Parts.size() - 1))};
  const std::u16string Name = Utf8ToUtf16(Parts.back());
  ntfs_inode* Ni = ntfs_create(Dir.Ni, 0, reinterpret_cast<const ntfschar*>(Name.data()),
                               static_cast<u8>(Name.size()), Folder ? S_IFDIR : S_IFREG);
  if (!Ni) Fail("cannot create " + Path);
  // The reference carries the record's sequence number, so later opens through Known match this
  // record.
  const std::uint64_t Ref = MK_MREF(Ni->mft_no, le16_to_cpu(Ni->mrec->sequence_number));
  if (ntfs_inode_close(Ni)) Fail("cannot close " + Path);
  Known[Normalise(Parts, Parts.size())] = Ref;
  return Ref;
}

void TNtfsImageWriter::MakeFolder(const std::string& Path) {
  const auto Parts = SplitPath(Path);
  for (std::size_t K = 1; K <= Parts.size(); ++K) {
    const std::string Prefix = Normalise(Parts, K);
    if (Known.count(Prefix)) continue;
    // Any failure to resolve a prefix, not only a missing one, leads to an attempt to create it.
    try {
      RefOf(Prefix);
    } catch (const std::runtime_error&) {
      CreateChild(Prefix, true);
    }
  }
}

void TNtfsImageWriter::MakeFile(const std::string& Path, const std::string& Bytes) {
  CreateChild(Path, false);
  if (!Bytes.empty()) WriteAt(Path, 0, Bytes);
}

void TNtfsImageWriter::WriteAt(const std::string& Path, std::uint64_t Offset, const std::string& Bytes) {
  TInodeGuard Ni{OpenInode(Path)};
  ntfs_attr* Na = ntfs_attr_open(Ni.Ni, AT_DATA, AT_UNNAMED, 0);
  if (!Na) Fail("cannot open the data of " + Path);
  const s64 Written =
      ntfs_attr_pwrite(Na, static_cast<s64>(Offset), static_cast<s64>(Bytes.size()), Bytes.data());
  ntfs_attr_close(Na);
  if (Written != static_cast<s64>(Bytes.size())) Fail("cannot write " + Path);
}

void TNtfsImageWriter::Append(const std::string& Path, const std::string& Bytes) {
  std::uint64_t Size = 0;
  {
    // The inode is closed in this scope before WriteAt opens it again.
    TInodeGuard Ni{OpenInode(Path)};
    Size = static_cast<std::uint64_t>(Ni.Ni->data_size);
  }
  WriteAt(Path, Size, Bytes);
}

void TNtfsImageWriter::AddStream(const std::string& Path, const std::string& Stream,
                                 const std::string& Bytes) {
  TInodeGuard Ni{OpenInode(Path)};
  std::u16string Name = Utf8ToUtf16(Stream);
  if (ntfs_attr_add(Ni.Ni, AT_DATA, reinterpret_cast<ntfschar*>(Name.data()), static_cast<u8>(Name.size()),
                    reinterpret_cast<const u8*>(Bytes.data()), static_cast<s64>(Bytes.size())))
    Fail("cannot add stream " + Stream + " to " + Path);
}

void TNtfsImageWriter::SetShortName(const std::string& Path, const std::string& ShortName) {
  const auto Parts = SplitPath(Path);
  ntfs_inode* Dir = OpenInode(Normalise(Parts, Parts.size() - 1));
  ntfs_inode* Ni = ntfs_inode_open(Vol, RefOf(Path));
  if (!Ni) {
    ntfs_inode_close(Dir);
    Fail("cannot open " + Path);
  }
  // Closes both inodes, whatever the outcome.
  if (ntfs_set_ntfs_dos_name(Ni, Dir, ShortName.data(), ShortName.size(), 0))
    Fail("cannot set the short name of " + Path);
}

std::vector<TNtfsRun> TNtfsImageWriter::Runs(const std::string& Path) {
  TInodeGuard Ni{OpenInode(Path)};
  const bool Folder = Ni.Ni->mrec->flags & MFT_RECORD_IS_DIRECTORY;
  std::vector<TNtfsRun> Result;
  // A folder's runs come from its $I30 index allocation; a missing or resident attribute gives an
  // empty list, and holes are reported with Lcn -1.
  ntfs_attr* Na = Folder ? ntfs_attr_open(Ni.Ni, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4)
                         : ntfs_attr_open(Ni.Ni, AT_DATA, AT_UNNAMED, 0);
  if (!Na) return Result;
  if (NAttrNonResident(Na) && ntfs_attr_map_whole_runlist(Na) == 0)
    for (const runlist_element* Rl = Na->rl; Rl && Rl->length; ++Rl)
      Result.push_back({Rl->vcn, Rl->lcn < 0 ? -1 : Rl->lcn, Rl->length});
  ntfs_attr_close(Na);
  return Result;
}

bool TNtfsImageWriter::HasAttributeList(const std::string& Path) {
  TInodeGuard Ni{OpenInode(Path)};
  return NInoAttrList(Ni.Ni);
}

void TNtfsImageWriter::Scatter(const std::string& Path, const std::string& Bytes, std::int64_t FromLcn,
                               std::int64_t RunClusters) {
  const std::int64_t Cluster = Vol->cluster_size;
  // Rounded up: 10000 bytes in 4096-byte clusters give 3 clusters, which with RunClusters 1 makes
  // 3 runs.
  const std::int64_t Count = (static_cast<std::int64_t>(Bytes.size()) + Cluster - 1) / Cluster;
  if (Count == 0) return;
  // Let the library make the data non-resident at its full size first.
  WriteAt(Path, 0, std::string(Bytes.size(), '\0'));
  TInodeGuard Ni{OpenInode(Path)};
  ntfs_attr* Na = ntfs_attr_open(Ni.Ni, AT_DATA, AT_UNNAMED, 0);
  if (!Na) Fail("cannot open the data of " + Path);
  if (!NAttrNonResident(Na) || ntfs_attr_map_whole_runlist(Na)) {
    ntfs_attr_close(Na);
    Fail("cannot map " + Path);
  }
  std::vector<TNtfsRun> Old;
  // The clusters of the zero-filled allocation are kept, to be freed once the new runs are stored.
  for (const runlist_element* Rl = Na->rl; Rl->length; ++Rl) Old.push_back({Rl->vcn, Rl->lcn, Rl->length});
  // Pick every other free cluster.
  std::vector<std::uint8_t> Bitmap(static_cast<std::size_t>((Vol->nr_clusters + 7) / 8));
  // Read after the zero-filled write, so those clusters count as used and are never chosen.
  ntfs_attr_pread(Vol->lcnbmp_na, 0, static_cast<s64>(Bitmap.size()), Bitmap.data());
  auto Used = [&](std::int64_t L) { return (Bitmap[static_cast<std::size_t>(L / 8)] >> (L % 8)) & 1; };
  const std::int64_t Runs = (Count + RunClusters - 1) / RunClusters;
  // One element per run plus the terminator.
  auto* Rl = static_cast<runlist_element*>(malloc(sizeof(runlist_element) * (Runs + 1)));
  // Checks N+1 clusters from L, so each extent is followed by a free cluster; this copy of the
  // bitmap is not updated, so Lcn += N+1 below moves the search past that gap.
  auto RoomAt = [&](std::int64_t L, std::int64_t N) {
    for (std::int64_t K = L; K <= L + N; ++K)
      if (K >= Vol->nr_clusters || Used(K)) return false;
    return true;
  };
  std::int64_t Lcn = FromLcn;
  for (std::int64_t R = 0; R < Runs; ++R) {
    const std::int64_t Vcn = R * RunClusters;
    const std::int64_t N = std::min(RunClusters, Count - Vcn);
    while (Lcn + N < Vol->nr_clusters && !RoomAt(Lcn, N)) ++Lcn;
    // Running out of room before the volume's end throws, freeing the unfinished runlist.
    if (Lcn + N >= Vol->nr_clusters) {
      free(Rl);
      ntfs_attr_close(Na);
      throw std::runtime_error("no room to scatter " + Path);
    }
    Rl[R] = {Vcn, Lcn, N};
    std::string Piece =
        Bytes.substr(static_cast<std::size_t>(Vcn * Cluster), static_cast<std::size_t>(N * Cluster));
    // The last piece is zero-padded to whole clusters.
    Piece.resize(static_cast<std::size_t>(N * Cluster), '\0');
    // Data goes straight to the clusters, and the volume bitmap is set for them.
    if (ntfs_cluster_write(Vol, Lcn, N, Piece.data()) != N || ntfs_bitmap_set_run(Vol->lcnbmp_na, Lcn, N)) {
      free(Rl);
      ntfs_attr_close(Na);
      Fail("cannot write " + Path);
    }
    Lcn += N + 1;
  }
  // The terminator starts at Count with LCN_ENOENT and length 0, as the loops over runlists here
  // stop at length 0.
  Rl[Runs] = {Count, LCN_ENOENT, 0};
  // The attribute takes the new runlist in place of its own.
  free(Na->rl);
  Na->rl = Rl;
  const int Updated = ntfs_attr_update_mapping_pairs(Na, 0);
  ntfs_attr_close(Na);
  if (Updated) Fail("cannot store the runs of " + Path);
  // Old clusters are freed only after the new mapping pairs are stored.
  for (const TNtfsRun& R : Old)
    if (R.Lcn >= 0) ntfs_cluster_free_basic(Vol, R.Lcn, R.Length);
}

void TNtfsImageWriter::MakeReparsePoint(const std::string& Path, bool Folder) {
  CreateChild(Path, Folder);
  TInodeGuard Ni{OpenInode(Path)};
  // Tag (a Microsoft one, so no GUID follows), data length, reserved, data.
  const std::uint8_t Data[16] = {0x14, 0x00, 0x00, 0x80, 8, 0, 0, 0, 'T', 'W', 'D', 'V', 1, 2, 3, 4};
  if (ntfs_set_ntfs_reparse_data(Ni.Ni, reinterpret_cast<const char*>(Data), sizeof Data, 0))
    Fail("cannot make " + Path + " a reparse point");
}
