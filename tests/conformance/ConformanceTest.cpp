// The same questions asked of every back end on a small fresh volume.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "conformance/TConformanceBackend.h"
#include "platform/IVolumeCheck.h"

namespace {

// A run of a file: its first virtual cluster, first logical cluster and length in clusters.
struct TExtent {
  std::int64_t Vcn, Lcn, Length;
};

// Each test gets a fresh volume from the back end named by the parameter, so moves in one test
// never affect another.
class ConformanceTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Cluster size comes from GetDiskFreeSpace as sectors per cluster times bytes per sector, for
  // example 8 × 512 = 4096.
  void SetUp() override {
    Vol = MakeConformanceVolume(GetParam());
    Control = Vol.Control.get();
    ASSERT_NE(Control, nullptr);
    Root = std::string(1, Vol.Letter) + ":\\";
    VolumeHandle = Control->OpenVolume("\\\\.\\" + std::string(1, Vol.Letter) + ":");
    ASSERT_TRUE(IsValidHandle(VolumeHandle));
    std::uint32_t Spc = 0, Bps = 0, Free = 0, Total = 0;
    ASSERT_EQ(Control->GetDiskFreeSpace(Root, Spc, Bps, Free, Total), ERROR_SUCCESS);
    TotalClusters = Total;
    ClusterBytes = Spc * Bps;
  }
  // Closes the volume handle only if SetUp got far enough to open it.
  void TearDown() override {
    if (Control && IsValidHandle(VolumeHandle)) Control->CloseHandle(VolumeHandle);
  }

  // Backup mode opens for reading with backup semantics, which folders need and which retrieval
  // and move calls use. Plain mode asks only for attributes.
  THandle OpenFile(const std::string& Rel, bool Backup = false) {
    return Control->CreateFile(Root + Rel, Backup ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                               Backup ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_NO_BUFFERING);
  }

  // All extents of a file through a large buffer; empty when it has none.
  std::vector<TExtent> Extents(const std::string& Rel) {
    THandle File = OpenFile(Rel, true);
    EXPECT_TRUE(IsValidHandle(File)) << Rel;
    // 64 KiB holds every extent of the small layout files. If the call fails, as it may for a file
    // with no clusters, the result stays empty.
    std::vector<std::uint8_t> Buffer(1 << 16);
    std::vector<TExtent> Result;
    if (Control->GetRetrievalPointers(File, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size())) ==
        ERROR_SUCCESS) {
      const auto* Out = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(Buffer.data());
      // Extents are stored as end points: each NextVcn ends one run and starts the next.
      // StartingVcn 0 with NextVcns 4 and 8 gives two runs of 4.
      std::int64_t Vcn = Out->StartingVcn;
      for (std::uint32_t K = 0; K < Out->ExtentCount; ++K) {
        Result.push_back({Vcn, Out->Extents[K].Lcn, Out->Extents[K].NextVcn - Vcn});
        Vcn = Out->Extents[K].NextVcn;
      }
    }
    Control->CloseHandle(File);
    return Result;
  }

  // The whole bitmap, read piece by piece through a small buffer.
  std::vector<bool> Bitmap() {
    std::vector<bool> Bits;
    // One piece holds 512 bytes, or 4096 cluster bits, so larger volumes need several calls and
    // the loop checks how pieces join.
    std::vector<std::uint8_t> Buffer(VolumeBitmapHeaderSize + 512);
    std::int64_t Next = 0;
    while (Next < TotalClusters) {
      const std::uint32_t Error = Control->GetVolumeBitmap(VolumeHandle, Next, Buffer.data(),
                                                           static_cast<std::uint32_t>(Buffer.size()));
      EXPECT_TRUE(Error == ERROR_SUCCESS || Error == ERROR_MORE_DATA) << Error;
      if (Error != ERROR_SUCCESS && Error != ERROR_MORE_DATA) break;
      const auto* Out = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Buffer.data());
      EXPECT_EQ(Out->StartingLcn, Next);
      // BitmapSize counts from the piece's start to the end of the volume, not just the bits in
      // this piece.
      EXPECT_EQ(Out->BitmapSize, TotalClusters - Next);
      // With 5000 clusters, the first piece takes 4096 bits and returns MORE_DATA, and the second
      // takes 904 and returns success.
      const std::int64_t InPiece = std::min<std::int64_t>(512 * 8, TotalClusters - Next);
      for (std::int64_t K = 0; K < InPiece; ++K) Bits.push_back((Out->Buffer[K / 8] >> (K % 8)) & 1);
      EXPECT_EQ(Error == ERROR_MORE_DATA, Next + InPiece < TotalClusters);
      Next += InPiece;
    }
    return Bits;
  }

  // First run of Count free clusters, or -1.
  std::int64_t FreeRun(const std::vector<bool>& Bits, std::int64_t Count) {
    // The counter drops to 0 on each used cluster. For Count 3 and bits used, free, free, free, it
    // reaches 3 at K = 3 and returns 1.
    std::int64_t Run = 0;
    for (std::int64_t K = 0; K < static_cast<std::int64_t>(Bits.size()); ++K) {
      Run = Bits[static_cast<std::size_t>(K)] ? 0 : Run + 1;
      if (Run == Count) return K - Count + 1;
    }
    return -1;
  }

  std::vector<TFindData> List(const std::string& RelFolder) {
    std::vector<TFindData> Entries;
    TFindData Data;
    // RelFolder must be empty or end in a backslash, because the pattern is appended directly.
    THandle Find = Control->FindFirstFile(Root + RelFolder + "*.*", Data);
    EXPECT_NE(Find, INVALID_HANDLE_VALUE) << RelFolder;
    if (Find == INVALID_HANDLE_VALUE) return Entries;
    // A do-while, so the entry already returned by FindFirstFile is kept.
    do Entries.push_back(Data);
    while (Control->FindNextFile(Find, Data));
    Control->FindClose(Find);
    return Entries;
  }

  // Opens with backup semantics, asks the volume handle to move Count clusters starting at Vcn
  // onto Lcn, and counts only ERROR_SUCCESS as moved.
  bool Move(const std::string& Rel, std::int64_t Vcn, std::int64_t Lcn, std::uint32_t Count) {
    THandle File = OpenFile(Rel, true);
    EXPECT_TRUE(IsValidHandle(File));
    MOVE_FILE_DATA Data{File, Vcn, Lcn, Count};
    const bool Moved = Control->MoveFile(VolumeHandle, Data) == ERROR_SUCCESS;
    Control->CloseHandle(File);
    return Moved;
  }

  // Vol owns the control and whatever it must outlive; Control is a plain pointer into it.
  TConformanceVolume Vol;
  IVolumeControl* Control = nullptr;
  std::string Root;
  THandle VolumeHandle = NilHandle;
  std::int64_t TotalClusters = 0;
  std::uint32_t ClusterBytes = 0;
};

// The wrong letter is Q, or R when the volume itself is Q.
TEST_P(ConformanceTest, OpensOnlyItsOwnLetterAndPassesTheMediaCheck) {
  EXPECT_EQ(Control->CheckVerify(VolumeHandle), ERROR_SUCCESS);
  const char Other = Vol.Letter == 'Q' ? 'R' : 'Q';
  THandle Wrong = Control->OpenVolume("\\\\.\\" + std::string(1, Other) + ":");
  EXPECT_FALSE(IsValidHandle(Wrong));
  // The letter is matched without regard to case.
  THandle Lower = Control->OpenVolume("\\\\.\\" + std::string(1, static_cast<char>(Vol.Letter | 0x20)) + ":");
  // Letter | 0x20 lowercases an ASCII capital, so 'T' becomes 't'.
  EXPECT_TRUE(IsValidHandle(Lower));
  if (IsValidHandle(Lower)) Control->CloseHandle(Lower);
}

// Byte totals must equal clusters × Spc × Bps, and the count of clear bitmap bits must equal the
// free cluster count.
TEST_P(ConformanceTest, VolumeQueriesAgreeWithTheBitmap) {
  std::string Label, FileSystem;
  ASSERT_EQ(Control->GetVolumeInformation(Root, Label, FileSystem), ERROR_SUCCESS);
  EXPECT_EQ(FileSystem, Vol.FileSystemName);
  std::uint64_t Available = 0, TotalBytes = 0, FreeBytes = 0;
  ASSERT_EQ(Control->GetDiskFreeSpaceEx(Root, Available, TotalBytes, FreeBytes), ERROR_SUCCESS);
  std::uint32_t Spc = 0, Bps = 0, FreeClusters = 0, Total = 0;
  ASSERT_EQ(Control->GetDiskFreeSpace(Root, Spc, Bps, FreeClusters, Total), ERROR_SUCCESS);
  EXPECT_GT(Total, 0u);
  EXPECT_TRUE(Bps == 512 || Bps == 1024 || Bps == 2048 || Bps == 4096) << Bps;
  EXPECT_EQ(TotalBytes, std::uint64_t{Total} * Spc * Bps);
  EXPECT_EQ(FreeBytes, std::uint64_t{FreeClusters} * Spc * Bps);
  const auto Bits = Bitmap();
  ASSERT_EQ(static_cast<std::int64_t>(Bits.size()), TotalClusters);
  EXPECT_EQ(std::count(Bits.begin(), Bits.end(), false), FreeClusters);
  // The layout promises at least 256 free clusters; the move tests need room.
  EXPECT_GE(FreeClusters, 256u);
}

// On a non-NTFS volume, both NTFS queries must fail, including a file record request for record 0.
TEST_P(ConformanceTest, NtfsDataOnlyOnNtfs) {
  NTFS_VOLUME_DATA_BUFFER Data{};
  const std::uint32_t Error = Control->GetNtfsVolumeData(VolumeHandle, Data);
  if (!Vol.Ntfs) {
    EXPECT_NE(Error, ERROR_SUCCESS);
    std::vector<std::uint8_t> Record(8192);
    EXPECT_NE(Control->GetNtfsFileRecord(VolumeHandle, 0, Record.data(), 8192), ERROR_SUCCESS);
    return;
  }
  ASSERT_EQ(Error, ERROR_SUCCESS);
  EXPECT_EQ(Data.BytesPerCluster, ClusterBytes);
  EXPECT_EQ(Data.TotalClusters, TotalClusters);
  EXPECT_GE(Data.MftStartLcn, 0);
  EXPECT_LT(Data.MftStartLcn, TotalClusters);
  EXPECT_GT(Data.MftValidDataLength, 0);
  EXPECT_GT(Data.BytesPerFileRecordSegment, 0u);
}

// Dots must come first in the root listing. The Docs listing is compared as a set, so order there
// does not matter.
TEST_P(ConformanceTest, ListingsHaveDotsNamesAndAttributes) {
  auto Names = [](const std::vector<TFindData>& Entries) {
    std::vector<std::string> Result;
    for (const auto& E : Entries) Result.push_back(E.FileName);
    return Result;
  };
  const auto RootEntries = List("");
  const auto RootNames = Names(RootEntries);
  ASSERT_GE(RootNames.size(), 2u);
  EXPECT_EQ(RootNames[0], ".");
  EXPECT_EQ(RootNames[1], "..");
  for (const char* Name : {"Docs", "frag.bin", "empty.txt", "A long file name.txt"})
    EXPECT_NE(std::find(RootNames.begin(), RootNames.end(), Name), RootNames.end()) << Name;
  for (const auto& E : RootEntries) {
    if (E.FileName == "Docs") {
      EXPECT_TRUE(E.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (E.FileName == "frag.bin") {
      EXPECT_FALSE(E.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    EXPECT_FALSE(E.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) << E.FileName;
  }
  const auto DocNames = Names(List("Docs\\"));
  EXPECT_EQ(std::set<std::string>(DocNames.begin(), DocNames.end()),
            (std::set<std::string>{".", "..", "a.txt", "Sub"}));
  TFindData Data;
  // A missing folder must give an invalid find handle rather than an empty listing.
  EXPECT_EQ(Control->FindFirstFile(Root + "NoSuchFolder\\*.*", Data), INVALID_HANDLE_VALUE);
}

// Names match without regard to case, a folder opens only with backup semantics, and a
// 300-character name must fail.
TEST_P(ConformanceTest, OpensFilesAndFoldersByWindowsPath) {
  struct TCase {
    std::string Path;
    bool Backup;
    bool Opens;
  };
  const std::vector<TCase> Cases = {
      {"Docs\\a.txt", false, true},
      {"DOCS\\A.TXT", false, true},
      {"Docs\\Sub\\deep.dat", false, true},
      {"A long file name.txt", true, true},
      {"Docs", false, false},  // folders need backup semantics
      {"Docs", true, true},
      {"Docs\\missing.txt", true, false},
      {std::string(300, 'x'), true, false},
  };
  for (const auto& C : Cases) {
    THandle File = OpenFile(C.Path, C.Backup);
    EXPECT_EQ(IsValidHandle(File), C.Opens) << C.Path << (C.Backup ? " (backup)" : "");
    if (IsValidHandle(File)) Control->CloseHandle(File);
  }
  THandle File = OpenFile("Docs\\a.txt");
  ASSERT_TRUE(IsValidHandle(File));
  // High starts at 7 so the check proves GetFileSize writes 0 into it; a null pointer for the high
  // part must also be accepted.
  std::uint32_t High = 7;
  EXPECT_EQ(Control->GetFileSize(File, &High), 10000u);
  EXPECT_EQ(High, 0u);
  Control->CloseHandle(File);
  File = OpenFile("empty.txt");
  ASSERT_TRUE(IsValidHandle(File));
  EXPECT_EQ(Control->GetFileSize(File, nullptr), 0u);
  Control->CloseHandle(File);
}

TEST_P(ConformanceTest, RetrievalPointersMatchTheBitmap) {
  const auto Bits = Bitmap();
  const auto A = Extents("Docs\\a.txt");
  ASSERT_EQ(A.size(), 1u);
  EXPECT_EQ(A[0].Vcn, 0);
  // 10000 bytes need at least 3 clusters of 4096.
  EXPECT_GE(A[0].Length * ClusterBytes, 10000);
  const auto Frag = Extents("frag.bin");
  ASSERT_GE(Frag.size(), 2u);
  std::int64_t Vcn = 0;
  // Runs must follow each other in VCN with no gaps, and every cluster they cover must show as
  // used in the bitmap.
  for (const auto& E : Frag) {
    EXPECT_EQ(E.Vcn, Vcn);
    Vcn += E.Length;
    ASSERT_GE(E.Lcn, 0);
    for (std::int64_t K = E.Lcn; K < E.Lcn + E.Length; ++K)
      EXPECT_TRUE(Bits[static_cast<std::size_t>(K)]) << "cluster " << K << " of frag.bin shows free";
  }
  EXPECT_GE(Vcn, 8);
  EXPECT_TRUE(Extents("empty.txt").empty());
}

TEST_P(ConformanceTest, ShortBuffersAskForMore) {
  THandle File = OpenFile("frag.bin", true);
  ASSERT_TRUE(IsValidHandle(File));
  // Room for the header and one extent only; frag.bin has at least two, so the call must fill one
  // and ask for more.
  std::vector<std::uint8_t> Buffer(RetrievalPointersHeaderSize + sizeof(RETRIEVAL_POINTERS_EXTENT));
  const std::uint32_t Error =
      Control->GetRetrievalPointers(File, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size()));
  EXPECT_EQ(Error, ERROR_MORE_DATA);
  EXPECT_EQ(reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(Buffer.data())->ExtentCount, 1u);
  Control->CloseHandle(File);

  // A bitmap piece starts at the requested cluster rounded down to a multiple of 8.
  std::vector<std::uint8_t> Piece(VolumeBitmapHeaderSize + 8);
  // Requesting cluster 13 rounds down to 8. The 8-byte piece covers clusters 8 to 71, so more than
  // 77 clusters guarantees data remains and MORE_DATA is due.
  ASSERT_GT(TotalClusters, 13 + 64);
  EXPECT_EQ(
      Control->GetVolumeBitmap(VolumeHandle, 13, Piece.data(), static_cast<std::uint32_t>(Piece.size())),
      ERROR_MORE_DATA);
  const auto* Out = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Piece.data());
  EXPECT_EQ(Out->StartingLcn, 8);
  EXPECT_EQ(Out->BitmapSize, TotalClusters - 8);
  // A start at TotalClusters is past the last cluster and must fail.
  EXPECT_NE(Control->GetVolumeBitmap(VolumeHandle, TotalClusters, Piece.data(),
                                     static_cast<std::uint32_t>(Piece.size())),
            ERROR_SUCCESS);
}

// Moves the whole of frag.bin into the first free run of its length, commits when the back end
// batches, then expects one extent at the target. It also expects the same free count, since the
// freed old clusters balance the new ones, and the data unchanged.
TEST_P(ConformanceTest, MoveRelocatesWholeFileAndKeepsItsData) {
  const std::string Before = Vol.ReadContent ? Vol.ReadContent("frag.bin") : "";
  const auto Old = Extents("frag.bin");
  std::int64_t Length = 0;
  for (const auto& E : Old) Length += E.Length;
  const auto Bits = Bitmap();
  const std::int64_t FreeBefore = std::count(Bits.begin(), Bits.end(), false);
  const std::int64_t Target = FreeRun(Bits, Length);
  ASSERT_GE(Target, 0);
  ASSERT_TRUE(Move("frag.bin", 0, Target, static_cast<std::uint32_t>(Length)));
  // A back end that commits moves in batches frees the old clusters with the commit.
  if (auto* Check = dynamic_cast<IVolumeCheck*>(Control)) {
    EXPECT_TRUE(Check->CommitMoves().Ok());
  }
  const auto New = Extents("frag.bin");
  ASSERT_EQ(New.size(), 1u);
  EXPECT_EQ(New[0].Lcn, Target);
  EXPECT_EQ(New[0].Length, Length);
  const auto After = Bitmap();
  EXPECT_EQ(std::count(After.begin(), After.end(), false), FreeBefore);
  for (std::int64_t K = Target; K < Target + Length; ++K) EXPECT_TRUE(After[static_cast<std::size_t>(K)]);
  for (const auto& E : Old)
    for (std::int64_t K = E.Lcn; K < E.Lcn + E.Length; ++K)
      EXPECT_FALSE(After[static_cast<std::size_t>(K)]) << "old cluster " << K << " still used";
  if (Vol.ReadContent) {
    EXPECT_EQ(Vol.ReadContent("frag.bin"), Before);
  }
}

TEST_P(ConformanceTest, MovePartOfAFileSplitsItsExtents) {
  const std::string Before = Vol.ReadContent ? Vol.ReadContent("Docs\\Sub\\deep.dat") : "";
  const auto Old = Extents("Docs\\Sub\\deep.dat");
  ASSERT_EQ(Old.size(), 1u);
  ASSERT_GE(Old[0].Length, 3);
  // Adding 32 to the start of a 64-cluster free run leaves free clusters on both sides, so the
  // moved cluster cannot join a neighbour. If no run is found, -1 + 32 = 31 fails the check below.
  const std::int64_t Target = FreeRun(Bitmap(), 64) + 32;  // not next to anything
  ASSERT_GE(Target, 32);
  // Moving only VCN 1 must leave VCN 0 in place and start a new extent at Target.
  ASSERT_TRUE(Move("Docs\\Sub\\deep.dat", 1, Target, 1));
  const auto New = Extents("Docs\\Sub\\deep.dat");
  ASSERT_GE(New.size(), 2u);
  EXPECT_EQ(New[0].Lcn, Old[0].Lcn);
  EXPECT_EQ(New[0].Length, 1);
  EXPECT_EQ(New[1].Lcn, Target);
  EXPECT_EQ(New[1].Vcn, 1);
  if (Vol.ReadContent) {
    EXPECT_EQ(Vol.ReadContent("Docs\\Sub\\deep.dat"), Before);
  }
}

// Three refused moves: onto a used cluster, one cluster past the end (TotalClusters - 1 plus 2),
// and one cluster more than a.txt holds. Afterwards both files' extents must be unchanged.
TEST_P(ConformanceTest, RefusedMovesChangeNothing) {
  const auto Old = Extents("frag.bin");
  const auto A = Extents("Docs\\a.txt");
  ASSERT_FALSE(A.empty());
  // Onto clusters in use.
  EXPECT_FALSE(Move("frag.bin", 0, A[0].Lcn, 1));
  // Past the end of the volume.
  EXPECT_FALSE(Move("frag.bin", 0, TotalClusters - 1, 2));
  // More clusters than the file has.
  const std::int64_t Target = FreeRun(Bitmap(), 64);
  ASSERT_GE(Target, 0);
  EXPECT_FALSE(Move("Docs\\a.txt", 0, Target, static_cast<std::uint32_t>(A[0].Length + 1)));
  const auto Now = Extents("frag.bin");
  ASSERT_EQ(Now.size(), Old.size());
  for (std::size_t K = 0; K < Old.size(); ++K) {
    EXPECT_EQ(Now[K].Lcn, Old[K].Lcn);
    EXPECT_EQ(Now[K].Length, Old[K].Length);
  }
  EXPECT_EQ(Extents("Docs\\a.txt")[0].Lcn, A[0].Lcn);
}

// One instance per registered back end, each named after it in the test name.
INSTANTIATE_TEST_SUITE_P(Backends, ConformanceTest, ::testing::ValuesIn(ConformanceBackendNames()),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

}  // namespace
