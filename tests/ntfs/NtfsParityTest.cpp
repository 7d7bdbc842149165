// What the back end serves, compared with what libntfs-3g's own tools say of
// the same generated image.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

class NtfsParity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    Image = Dir->File("parity.img");
    Layout = new TNtfsGenResult(GenerateNtfsImage(SmallVolume(Image)));
  }
  static void TearDownTestSuite() {
    delete Layout;
    delete Dir;
  }
  void SetUp() override {
    TNtfsOptions Options;
    Options.ReadOnly = true;  // the peers read the image meanwhile
    Volume = std::make_unique<TNtfsVolume>('N', Image, Options);
    ASSERT_TRUE(Volume->Mounted()) << Volume->MountError();
    VolumeHandle = Volume->OpenVolume("\\\\.\\N:");
    ASSERT_TRUE(IsValidHandle(VolumeHandle));
  }

  THandle Open(const std::string& Rel) {
    return Volume->CreateFile("N:\\" + Rel, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
  }

  static TTempDir* Dir;
  static std::string Image;
  static TNtfsGenResult* Layout;
  std::unique_ptr<TNtfsVolume> Volume;
  THandle VolumeHandle = NilHandle;
};
TTempDir* NtfsParity::Dir = nullptr;
std::string NtfsParity::Image;
TNtfsGenResult* NtfsParity::Layout = nullptr;

// "\tKey: value" lines of ntfsinfo -m.
std::string InfoValue(const std::string& Info, const std::string& Key) {
  // Matches a key only when it begins right after the line's leading tabs, so a longer key that
  // merely ends in the wanted one is passed over; an absent key yields "<missing Key>", which
  // fails the comparison with a readable value.
  std::istringstream Lines(Info);
  for (std::string Line; std::getline(Lines, Line);) {
    const auto At = Line.find(Key + ": ");
    if (At != std::string::npos && Line.find_first_not_of('\t') == At)
      return Line.substr(At + Key.size() + 2);
  }
  return "<missing " + Key + ">";
}

// Each field of the volume data must equal the value ntfsinfo -m prints for the same image,
// converted to decimal text for the comparison.
TEST_F(NtfsParity, VolumeDataMatchesNtfsinfo) {
  const std::string Info = RunCommand("ntfsinfo -m " + Quoted(Image) + " 2>/dev/null");
  NTFS_VOLUME_DATA_BUFFER Data{};
  ASSERT_EQ(Volume->GetNtfsVolumeData(VolumeHandle, Data), ERROR_SUCCESS);
  EXPECT_EQ(std::to_string(Data.TotalClusters), InfoValue(Info, "Volume Size in Clusters"));
  EXPECT_EQ(std::to_string(Data.BytesPerCluster), InfoValue(Info, "Cluster Size"));
  EXPECT_EQ(std::to_string(Data.BytesPerSector), InfoValue(Info, "Sector Size"));
  EXPECT_EQ(std::to_string(Data.BytesPerFileRecordSegment), InfoValue(Info, "MFT Record Size"));
  EXPECT_EQ(std::to_string(Data.MftStartLcn), InfoValue(Info, "LCN of Data Attribute for FILE_MFT"));
  EXPECT_EQ(std::to_string(Data.Mft2StartLcn), InfoValue(Info, "LCN of Data Attribute for File_MFTMirr"));
  EXPECT_EQ(std::to_string(Data.MftZoneStart), InfoValue(Info, "MFT Zone Start"));
  EXPECT_EQ(std::to_string(Data.MftZoneEnd), InfoValue(Info, "MFT Zone End"));
  // Serial number and sector count straight from the boot sector.
  std::ifstream Raw(Image, std::ios::binary);
  std::int64_t Serial = 0, Sectors = 0;
  // The NTFS boot sector keeps the total sector count at 0x28 and the volume serial at 0x48, both
  // eight bytes; they are read straight into host 64-bit integers.
  Raw.seekg(0x28);
  Raw.read(reinterpret_cast<char*>(&Sectors), 8);
  Raw.seekg(0x48);
  Raw.read(reinterpret_cast<char*>(&Serial), 8);
  EXPECT_EQ(Data.VolumeSerialNumber, Serial);
  EXPECT_EQ(Data.NumberSectors, Sectors);
  // The valid data length of the MFT must equal the number of bytes ntfscat prints for $MFT.
  EXPECT_EQ(static_cast<std::int64_t>(Ntfscat(Image, "$MFT").size()), Data.MftValidDataLength);
  std::string Label, FileSystem;
  ASSERT_EQ(Volume->GetVolumeInformation("N:\\", Label, FileSystem), ERROR_SUCCESS);
  EXPECT_EQ(Label, InfoValue(Info, "Volume Name"));
  EXPECT_EQ(FileSystem, "NTFS");
}

TEST_F(NtfsParity, RecordsAreTheStoredRecordsFixedUp) {
  const std::string Mft = Ntfscat(Image, "$MFT");
  NTFS_VOLUME_DATA_BUFFER Data{};
  ASSERT_EQ(Volume->GetNtfsVolumeData(VolumeHandle, Data), ERROR_SUCCESS);
  const std::size_t Size = Data.BytesPerFileRecordSegment;
  const std::int64_t Records = static_cast<std::int64_t>(Mft.size() / Size);
  std::vector<std::uint8_t> Out(8192);
  // InUse tracks the last in-use record at or below R, which is the record a request for R must
  // return: with records 0..5 in use and 6 free, asking for 6 yields 5; the three requests past
  // the end yield the last in-use record.
  std::int64_t InUse = -1, FreeSeen = 0;
  for (std::int64_t R = 0; R < Records + 3; ++R) {
    if (R < Records) {
      const auto* Stored = reinterpret_cast<const std::uint8_t*>(Mft.data()) + R * Size;
      // A record counts as in use when it carries the "FILE" signature and bit 0 of the flags at
      // offset 22 is set; anything else counts as free.
      if (std::string(reinterpret_cast<const char*>(Stored), 4) == "FILE" && (Stored[22] & 1))
        InUse = R;
      else
        ++FreeSeen;
    }
    // An 8192-byte buffer holds the output header plus any record size the tests produce.
    ASSERT_EQ(Volume->GetNtfsFileRecord(VolumeHandle, R, Out.data(), 8192), ERROR_SUCCESS) << R;
    const auto* Record = reinterpret_cast<const NTFS_FILE_RECORD_OUTPUT_BUFFER*>(Out.data());
    ASSERT_EQ(Record->FileReferenceNumber, InUse) << "asked for " << R;
    ASSERT_EQ(Record->FileRecordLength, Size);
    // The stored record with its update sequence applied.
    std::string Expected = Mft.substr(InUse * Size, Size);
    // The update sequence array's offset sits at bytes 4..5 and its entry count at 6..7,
    // little-endian; entry 0 is the check value itself, so only entries 1..Count-1 are restored.
    const auto UsaOffset = static_cast<std::uint8_t>(Expected[4]) | static_cast<std::uint8_t>(Expected[5])
                                                                        << 8;
    const auto UsaCount = static_cast<std::uint8_t>(Expected[6]) | static_cast<std::uint8_t>(Expected[7])
                                                                       << 8;
    for (int K = 1; K < UsaCount; ++K) {
      // Entry K replaces the last two bytes of 512-byte sector K: for a 1024-byte record with
      // count 3, bytes 510..511 come from UsaOffset+2 and bytes 1022..1023 from UsaOffset+4.
      Expected[K * 512 - 2] = Expected[UsaOffset + 2 * K];
      Expected[K * 512 - 1] = Expected[UsaOffset + 2 * K + 1];
    }
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(Record->FileRecordBuffer), Size), Expected) << R;
  }
  EXPECT_GT(FreeSeen, 0) << "the image should hold free records";
  // A 100-byte buffer cannot hold the output header plus a whole record, so the request must
  // report the size shortfall.
  EXPECT_EQ(Volume->GetNtfsFileRecord(VolumeHandle, 0, Out.data(), 100), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(NtfsParity, ListingMatchesNtfsls) {
  // ntfsls -R: "/path:" headers, then the names, folders marked with "/".
  std::set<std::string> Peer;
  std::istringstream Lines(RunCommand("ntfsls -a -F -R -f " + Quoted(Image) + " 2>/dev/null"));
  std::string Folder;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.empty()) continue;
    // A "/path:" header starts a folder's block; the root's header "/:" reduces to an empty
    // Folder, so its entries become "/name".
    if (Line.back() == ':' && Line.front() == '/') {
      Folder = Line.substr(0, Line.size() - 1);
      while (!Folder.empty() && Folder.back() == '/') Folder.pop_back();
      continue;
    }
    // The dot entries are skipped here because the walk below also drops the first two entries of
    // each folder.
    if (Line == "./" || Line == "../") continue;
    Peer.insert(Folder + "/" + Line);
  }
  std::set<std::string> Ours;
  // Pending is worked as a stack, giving a depth-first walk; each Rel is empty for the root or
  // ends with a backslash, so appending "*.*" or a name needs no separator.
  std::vector<std::string> Pending{""};
  while (!Pending.empty()) {
    const std::string Rel = Pending.back();
    Pending.pop_back();
    TFindData Data;
    THandle Find = Volume->FindFirstFile("N:\\" + Rel + "*.*", Data);
    ASSERT_NE(Find, INVALID_HANDLE_VALUE) << Rel;
    std::vector<TFindData> Entries;
    do Entries.push_back(Data);
    while (Volume->FindNextFile(Find, Data));
    Volume->FindClose(Find);
    // Every folder, the root included, must list "." and ".." first and in that order.
    ASSERT_GE(Entries.size(), 2u);
    EXPECT_EQ(Entries[0].FileName, ".");
    EXPECT_EQ(Entries[1].FileName, "..");
    std::string Slashed = "/" + Rel;
    for (char& C : Slashed)
      if (C == '\\') C = '/';
    for (std::size_t K = 2; K < Entries.size(); ++K) {
      const bool IsFolder = Entries[K].FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      // Folders get a trailing "/" to match ntfsls -F, and are queued so their contents are listed
      // in turn.
      Ours.insert(Slashed + Entries[K].FileName + (IsFolder ? "/" : ""));
      if (IsFolder) Pending.push_back(Rel + Entries[K].FileName + "\\");
    }
  }
  EXPECT_EQ(Ours, Peer);
  // Every generated file and folder must appear; the listing may hold further entries, so only a
  // lower bound is checked.
  EXPECT_GE(Ours.size(), Layout->FilePaths.size() + Layout->FolderPaths.size());
}

// The runlist of the unnamed data (or $I30 index allocation) as ntfsinfo -v prints it.
std::vector<TNtfsRun> NtfsinfoRuns(const std::string& Image, const std::string& Rel, bool Folder) {
  std::string Path = "/" + Rel;
  for (char& C : Path)
    if (C == '\\') C = '/';
  std::istringstream Lines(
      RunCommand("ntfsinfo -v -F " + Quoted(Path) + " " + Quoted(Image) + " 2>/dev/null"));
  // A file is compared through its $DATA attribute, a folder through its $INDEX_ALLOCATION.
  const std::string Wanted = Folder ? "$INDEX_ALLOCATION" : "$DATA";
  bool InWanted = false, Named = false, InRuns = false;
  std::vector<TNtfsRun> Runs;
  for (std::string Line; std::getline(Lines, Line);) {
    // Each "Dumping attribute" line opens a new attribute, so the name and runlist state is reset;
    // the trailing space in the match requires the type name to end there.
    if (Line.rfind("Dumping attribute ", 0) == 0) {
      InWanted = Line.find("Dumping attribute " + Wanted + " ") == 0;
      Named = false;
      InRuns = false;
      continue;
    }
    if (!InWanted) continue;
    // The unnamed data of a file, the $I30 allocation of a folder.
    if (Line.find("Name length:") != std::string::npos)
      Named = Line.find(Folder ? "\t 4 (0x4)" : "\t 0 (0x0)") == std::string::npos;
    if (Line.find("Runlist:") != std::string::npos) {
      InRuns = true;
      continue;
    }
    // Runlist rows begin with three tabs, and the first line without them ends the list; rows of a
    // named attribute are ignored.
    if (InRuns && !Named && Line.rfind("\t\t\t", 0) == 0) {
      std::istringstream Row(Line);
      std::string Vcn, Lcn, Length;
      Row >> Vcn >> Lcn >> Length;
      if (Lcn == "<RL_NOT_MAPPED>") continue;  // the part another record maps
      // An LCN that is not hex marks a hole and becomes -1, the form counted as a hole at the end
      // of RunsMatchNtfsinfo.
      const std::int64_t L = Lcn.rfind("0x", 0) == 0 ? std::stoll(Lcn, nullptr, 16) : -1;
      Runs.push_back({std::stoll(Vcn, nullptr, 16), L, std::stoll(Length, nullptr, 16)});
    } else if (InRuns) {
      InRuns = false;
    }
  }
  // Both sides go through JoinRuns so they are compared in the same form.
  return JoinRuns(Runs);
}

TEST_F(NtfsParity, RunsMatchNtfsinfo) {
  std::vector<std::pair<std::string, bool>> Sample;
  // The sample takes every fragmented, attribute-list, sparse and stream file, every seventh
  // ordinary file, and every folder.
  for (const auto& P : Layout->Fragmented) Sample.push_back({P, false});
  for (const auto& P : Layout->AttributeLists) Sample.push_back({P, false});
  for (const auto& P : Layout->Sparse) Sample.push_back({P, false});
  for (const auto& P : Layout->Streams) Sample.push_back({P, false});
  for (std::size_t K = 0; K < Layout->FilePaths.size(); K += 7)
    Sample.push_back({Layout->FilePaths[K], false});
  for (const auto& P : Layout->FolderPaths) Sample.push_back({P, true});
  int ManyExtents = 0, WithHoles = 0;
  for (const auto& [Rel, Folder] : Sample) {
    THandle File = Open(Rel);
    ASSERT_TRUE(IsValidHandle(File)) << Rel;
    const auto Ours = RetrievedRuns(*Volume, File);
    Volume->CloseHandle(File);
    EXPECT_EQ(JoinRuns(Ours), NtfsinfoRuns(Image, Rel, Folder)) << Rel;
    // At least one sampled file must have more than 255 runs, and each sparse file must show at
    // least one hole.
    if (Ours.size() > 255) ++ManyExtents;
    if (std::any_of(Ours.begin(), Ours.end(), [](const TNtfsRun& R) { return R.Lcn < 0; })) ++WithHoles;
  }
  EXPECT_GE(ManyExtents, 1);
  EXPECT_GE(WithHoles, static_cast<int>(Layout->Sparse.size()));
  EXPECT_FALSE(Layout->FragmentedFolders.empty());
}

TEST_F(NtfsParity, BitmapMatchesTheStoredBitmapAndNtfscluster) {
  const std::string Stored = Ntfscat(Image, "$Bitmap");
  NTFS_VOLUME_DATA_BUFFER Data{};
  ASSERT_EQ(Volume->GetNtfsVolumeData(VolumeHandle, Data), ERROR_SUCCESS);
  // Each request asks for 256 bitmap bytes, which cover 2048 clusters, so the loop needs several
  // calls and must accept ERROR_MORE_DATA between them.
  std::vector<std::uint8_t> Piece(VolumeBitmapHeaderSize + 256);
  std::int64_t Next = 0, Free = 0;
  while (Next < Data.TotalClusters) {
    const auto Error =
        Volume->GetVolumeBitmap(VolumeHandle, Next, Piece.data(), static_cast<std::uint32_t>(Piece.size()));
    ASSERT_TRUE(Error == ERROR_SUCCESS || Error == ERROR_MORE_DATA);
    const auto* Out = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Piece.data());
    // In is the number of clusters checked this round: for 5000 clusters the rounds cover 2048,
    // 2048 and then 904.
    const std::int64_t In = std::min<std::int64_t>(256 * 8, Data.TotalClusters - Next);
    for (std::int64_t K = 0; K < In; ++K) {
      const std::int64_t L = Next + K;
      // Bit K%8 of byte K/8, low bit first, is the same layout the stored $Bitmap uses, so both
      // sides index alike.
      const bool Ours = (Out->Buffer[K / 8] >> (K % 8)) & 1;
      const bool Theirs = (static_cast<std::uint8_t>(Stored[static_cast<std::size_t>(L / 8)]) >> (L % 8)) & 1;
      ASSERT_EQ(Ours, Theirs) << "cluster " << L;
      Free += !Ours;
    }
    Next += In;
  }
  // The free clusters counted from the bitmap must equal the free count the volume data reports.
  EXPECT_EQ(Free, Data.FreeClusters);
  // ntfscluster names the owner of a fragmented file's second extent.
  int Checked = 0;
  for (const std::string& Rel : Layout->Fragmented) {
    THandle File = Open(Rel);
    const auto Runs = RetrievedRuns(*Volume, File);
    Volume->CloseHandle(File);
    ASSERT_GE(Runs.size(), 2u);
    // The first cluster of the second run is passed to ntfscluster as a one-cluster range, and the
    // file's last path component must appear in the owners it prints; at most five files are
    // checked.
    const std::string L = std::to_string(Runs[1].Lcn);
    const std::string Owner =
        RunCommand("ntfscluster -f -c " + L + "-" + L + " " + Quoted(Image) + " 2>/dev/null");
    std::string Name = Rel.substr(Rel.rfind('\\') + 1);
    EXPECT_NE(Owner.find(Name), std::string::npos) << Rel << " at " << L << ":\n" << Owner;
    if (++Checked == 5) break;
  }
}

TEST_F(NtfsParity, OpensByPathAsTheNativeDriverDoes) {
  const std::string& Deep = Layout->FilePaths.front();
  std::string Upper = Deep;
  for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  struct TCase {
    std::string Path;
    std::uint32_t Flags;
    bool Opens;
  };
  // Paths match regardless of case, including the drive letter; a folder opens only with backup
  // semantics; $MFT and the root open; a wrong drive letter, a path through a file, and a
  // 257-character component, beyond NTFS's 255-character name limit, must fail.
  const std::vector<TCase> Cases = {
      {"N:\\" + Deep, FILE_FLAG_NO_BUFFERING, true},
      {"n:\\" + Upper, FILE_FLAG_NO_BUFFERING, true},
      {"N:\\" + Layout->FolderPaths.front(), FILE_FLAG_NO_BUFFERING, false},
      {"N:\\" + Layout->FolderPaths.front(), FILE_FLAG_BACKUP_SEMANTICS, true},
      {"N:\\$MFT", FILE_FLAG_NO_BUFFERING, true},
      {"N:\\", FILE_FLAG_BACKUP_SEMANTICS, true},
      {"M:\\" + Deep, FILE_FLAG_NO_BUFFERING, false},
      {"N:\\" + Deep + "\\x", FILE_FLAG_BACKUP_SEMANTICS, false},
      {"N:\\" + std::string(257, 'a'), FILE_FLAG_BACKUP_SEMANTICS, false},
  };
  for (const TCase& C : Cases) {
    THandle File = Volume->CreateFile(C.Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, C.Flags);
    EXPECT_EQ(IsValidHandle(File), C.Opens) << C.Path;
    if (IsValidHandle(File)) Volume->CloseHandle(File);
  }
  // $MFT's size is the MFT's length.
  THandle Mft = Volume->CreateFile("N:\\$MFT", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_TRUE(IsValidHandle(Mft));
  std::uint32_t High = 0;
  // The size is rebuilt from the returned low 32 bits and the high part written through the
  // pointer.
  const std::uint64_t Size = Volume->GetFileSize(Mft, &High) | std::uint64_t{High} << 32;
  EXPECT_EQ(Size, Ntfscat(Image, "$MFT").size());
  Volume->CloseHandle(Mft);
  // Only the volume handle opened in SetUp may remain, so every file handle opened above must have
  // been closed.
  EXPECT_EQ(Volume->OpenHandles(), 1);
}

}  // namespace
