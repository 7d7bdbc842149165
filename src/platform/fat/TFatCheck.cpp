// The FAT back end's check before its first move, and the repairs that finish
// what an interrupted move of ours left behind.

#include <algorithm>
#include <cstring>

#include "platform/fat/TFatVolume.h"

namespace {

constexpr std::size_t MaxNamed = 3;  // damaged items named in a message

std::uint32_t ReadLe32(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
         (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

bool Bit(const std::vector<std::uint8_t>& Bits, std::uint32_t K) {
  return (Bits[K / 8] >> (K % 8)) & 1;
}
void SetBit(std::vector<std::uint8_t>& Bits, std::uint32_t K) {
  Bits[K / 8] = static_cast<std::uint8_t>(Bits[K / 8] | (1u << (K % 8)));
}

// Every node of the tree below (and with) Root, parents before children.
std::vector<const TFatNode*> AllNodes(const TFatNode& Root) {
  std::vector<const TFatNode*> Nodes{&Root};
  for (std::size_t K = 0; K < Nodes.size(); ++K)
    for (const auto& Child : Nodes[K]->Children) Nodes.push_back(Child.get());
  return Nodes;
}

// "a, b, c and 4 more"
std::string NameSome(const std::vector<std::string>& Items) {
  std::string Text;
  for (std::size_t K = 0; K < Items.size() && K < MaxNamed; ++K) Text += (K ? "; " : "") + Items[K];
  if (Items.size() > MaxNamed) Text += " and " + std::to_string(Items.size() - MaxNamed) + " more";
  return Text;
}

}  // namespace

std::string TFatVolume::NodePath(const TFatNode& Node) const {
  std::vector<const TFatNode*> Up;
  for (const TFatNode* N = &Node; N && N->Parent; N = N->Parent) Up.push_back(N);
  std::string Text = std::string(1, Letter) + ":\\";
  for (auto It = Up.rbegin(); It != Up.rend(); ++It) Text += (It == Up.rbegin() ? "" : "\\") + (*It)->Name;
  return Text;
}

bool TFatVolume::OwnedClusters(const std::uint8_t* Table, std::vector<std::uint8_t>& Owned) const {
  Owned.assign(Bitmap.size(), 0);
  bool Sound = true;
  for (const TFatNode* Node : AllNodes(*Root)) {
    if (Node->Corrupt || Node->FirstCluster == 0) continue;
    std::uint32_t Cluster = Node->FirstCluster;
    bool Ended = false;
    for (std::uint64_t Steps = 0; Steps <= Geo.ClusterCount && !Ended; ++Steps) {
      if (Cluster < 2 || Cluster >= Geo.ClusterCount + 2u || Bit(Owned, Cluster - 2)) break;
      SetBit(Owned, Cluster - 2);
      const std::uint32_t Next = GetFatEntry(Table, Fat.size(), Geo.Type, Cluster);
      const TFatLink Link = ClassifyFatEntry(Geo.Type, Next, Geo.ClusterCount);
      if (Link == TFatLink::EndOfChain)
        Ended = true;
      else if (Link == TFatLink::Next)
        Cluster = Next;
      else
        break;
    }
    Sound = Sound && Ended;
  }
  return Sound;
}

TMoveCheck TFatVolume::CheckBeforeMoves() {
  std::lock_guard<std::mutex> Guard(Lock);
  return CheckLocked();
}

TMoveCheck TFatVolume::CheckLocked() {
  if (Checked) return CheckResult;
  Checked = true;
  CheckResult = {};
  if (Usable() != ERROR_SUCCESS) {
    CheckResult = {Refused != TMoveRefusal::None ? Refused : TMoveRefusal::Damaged, ErrorText};
    return CheckResult;
  }
  if (ReadOnly) {
    CheckResult = {TMoveRefusal::ReadOnly, ReadOnlyTarget
                                               ? Path + " can only be read: nothing can be moved on it"
                                               : Path + " is open for reading only"};
    return CheckResult;
  }
  const bool Fat32 = Geo.Type == TFatType::Fat32;
  std::vector<std::string> Damage;

  // Dirty marks: the boot sector's state byte (set while mounted) and, on
  // FAT16 and FAT32, the clean-shutdown and no-error bits of entry 1.
  std::uint8_t Boot[FatBootSectorSize];
  if (!ReadAt(0, Boot, sizeof Boot))
    Damage.push_back("the boot sector cannot be read");
  else if (Boot[Fat32 ? 0x41 : 0x25] & 1)
    Damage.push_back("the volume is marked dirty (it was not unmounted cleanly)");
  if (Geo.Type != TFatType::Fat12) {
    const std::uint32_t Entry1 = GetFatEntry(Fat.data(), Fat.size(), Geo.Type, 1);
    const std::uint32_t Clean = Fat32 ? 0x08000000u : 0x8000u, NoError = Fat32 ? 0x04000000u : 0x4000u;
    if (!(Entry1 & Clean)) Damage.push_back("the FAT says the volume was not shut down cleanly");
    if (!(Entry1 & NoError)) Damage.push_back("the FAT records a disk error");
  }

  // Chains: LoadTree marked every chain that loops, leaves the volume, reaches
  // a free or bad cluster or crosses another.
  std::vector<std::string> BadChains;
  for (const TFatNode* Node : AllNodes(*Root))
    if (Node->Corrupt) BadChains.push_back(NodePath(*Node));
  if (!BadChains.empty())
    Damage.push_back(std::to_string(BadChains.size()) +
                     " files or folders whose clusters loop, leave the volume, reach a free cluster or are "
                     "shared with another (" +
                     NameSome(BadChains) + ")");
  std::vector<std::uint8_t> Owned;
  if (BadChains.empty() && !OwnedClusters(Fat.data(), Owned))
    Damage.push_back("chains that no longer hold together");

  // The other FAT copies: equal, or differing only as a write of ours cut
  // between two copies leaves them (each copy describes every file whole).
  std::vector<std::uint32_t> CopiesToRepair;
  if (Damage.empty()) {
    std::vector<std::uint8_t> Copy(Fat.size());
    std::vector<std::uint8_t> OwnedByCopy;
    for (std::uint32_t K = 1; K < Geo.NumberOfFats; ++K) {
      if (!ReadAt(Geo.FatOffset + K * Geo.FatBytes, Copy.data(), Copy.size())) {
        Damage.push_back("FAT copy " + std::to_string(K + 1) + " cannot be read");
        continue;
      }
      bool Differs = false;
      for (std::uint32_t C = 2; C < Geo.ClusterCount + 2u && !Differs; ++C)
        Differs = GetFatEntry(Copy.data(), Copy.size(), Geo.Type, C) !=
                  GetFatEntry(Fat.data(), Fat.size(), Geo.Type, C);
      if (!Differs) continue;
      if (OwnedClusters(Copy.data(), OwnedByCopy))
        CopiesToRepair.push_back(K);
      else
        Damage.push_back("the FAT copies disagree");
    }
  }

  // ".." of every subfolder names its parent (0 for the root). One that names
  // a cluster nobody owns was left by a move of its parent's first cluster
  // that stopped half way: it is pointed at the parent again.
  struct TPatch {
    std::uint64_t Offset;
    std::uint8_t Entry[FatDirEntrySize];
  };
  std::vector<TPatch> DotDots;
  std::vector<std::string> BadDotDots;
  if (Damage.empty()) {
    for (const TFatNode* Folder : AllNodes(*Root)) {
      if (!Folder->IsFolder || Folder->Corrupt) continue;
      const std::uint32_t Expected = Folder->Parent ? Folder->FirstCluster : 0;
      for (const auto& Child : Folder->Children) {
        if (!Child->IsFolder || Child->Corrupt) continue;
        TPatch Patch{Geo.ClusterOffset(Child->FirstCluster) + FatDirEntrySize, {}};
        if (!ReadAt(Patch.Offset, Patch.Entry, sizeof Patch.Entry) ||
            std::memcmp(Patch.Entry, "..         ", 11) != 0) {
          BadDotDots.push_back(NodePath(*Child) + " has no '..' entry");
          continue;
        }
        const std::uint32_t Names = DirEntryCluster(Patch.Entry, Fat32);
        if (Names == Expected || (!Folder->Parent && Fat32 && Names == Geo.RootCluster)) continue;
        const bool Stray =
            Names >= 2 && Names < Geo.ClusterCount + 2u && IsUsed(Names - 2) && !Bit(Owned, Names - 2);
        if (!Stray) {
          BadDotDots.push_back(NodePath(*Child) + " has a '..' entry that names cluster " +
                               std::to_string(Names));
          continue;
        }
        SetDirEntryCluster(Patch.Entry, Fat32, Expected);
        DotDots.push_back(Patch);
      }
    }
    if (!BadDotDots.empty()) Damage.push_back(NameSome(BadDotDots));
  }

  if (!Damage.empty()) {
    std::string Text;
    for (const std::string& D : Damage) Text += (Text.empty() ? "" : "; ") + D;
    CheckResult = {TMoveRefusal::Damaged,
                   "the volume needs repair before anything is moved: " + Text +
                       ". Repair it with fsck.fat (or chkdsk on Windows), then run again"};
    return CheckResult;
  }

  // Repairs, each flushed before the next, so that a stop anywhere leaves a
  // volume that the next run checks and repairs again.
  auto Failed = [this]() {
    Error = ERROR_FILE_CORRUPT;
    ErrorText = "a write failed while the volume was repaired";
    CheckResult = {TMoveRefusal::Damaged, ErrorText};
    return CheckResult;
  };
  for (std::uint32_t K : CopiesToRepair)
    if (!WriteAt(Geo.FatOffset + K * Geo.FatBytes, Fat.data(), Fat.size())) return Failed();
  if (!CopiesToRepair.empty() && !Flush()) return Failed();
  for (const TPatch& Patch : DotDots)
    if (!WriteAt(Patch.Offset, Patch.Entry, sizeof Patch.Entry)) return Failed();
  if (!DotDots.empty() && !Flush()) return Failed();
  // Clusters marked used that no chain owns: what a stopped move leaks.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Leaks;
  const std::uint32_t Bad = FatBadCluster(Geo.Type);
  for (std::uint32_t K = 0; K < Geo.ClusterCount; ++K)
    if (IsUsed(K) && !Bit(Owned, K) && GetFatEntry(Fat.data(), Fat.size(), Geo.Type, K + 2) != Bad)
      Leaks.emplace_back(K + 2, 0);
  if (!Leaks.empty()) {
    if (!WriteFatEntries(Leaks)) return Failed();
    for (const auto& [Cluster, Value] : Leaks) SetUsed(Cluster - 2, false);
    FreeCount += static_cast<std::uint32_t>(Leaks.size());
  }
  // FSInfo's free count, when it is kept, follows the FAT.
  bool FsInfoWrong = false;
  if (Fat32 && Geo.FsInfoSector != 0) {
    std::vector<std::uint8_t> Info(Geo.BytesPerSector);
    if (ReadAt(static_cast<std::uint64_t>(Geo.FsInfoSector) * Geo.BytesPerSector, Info.data(), Info.size())) {
      const std::uint32_t Count = ReadLe32(Info.data() + 488);
      FsInfoWrong = Count != 0xFFFFFFFFu && Count != FreeCount;
    }
  }
  if ((FsInfoWrong || !Leaks.empty()) && (!WriteFsInfo() || !Flush())) return Failed();
  return CheckResult;
}
