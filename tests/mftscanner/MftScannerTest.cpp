// The MFT scanner over records built from a simulated volume's tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/TWunit_Analyzer_MftScanner.h"
#include "mftscanner/TMftFixture.h"
#include "platform/TWStrings.h"

namespace {

class MftScannerTest : public TMftFixture {
 protected:
  // The lists an NTFS analysis creates before it scans.
  void Scan() {
    Analyzer->FragmentedRecords = std::make_unique<TWIntegerList>();
    Analyzer->FragmentedRecordPaths = std::make_unique<TSortedStringList>();
    ScanMft(Analyzer);
  }
  std::vector<std::string> ReportedPaths() const { return Analyzer->FragmentedRecordPaths->Strings(); }
  std::vector<std::int64_t> ReportedRecords() const {
    std::vector<std::int64_t> Out;
    for (std::int64_t K = 0; K < Analyzer->FragmentedRecords->Count(); ++K)
      Out.push_back((*Analyzer->FragmentedRecords)[K]);
    return Out;
  }
  int RecordRequests() const { return Sim->Requests(TSimOp::FileRecord); }
};

TEST_F(MftScannerTest, CountsAndReportsWhatTheRecordsShow) {
  Folder("A", 64);
  File("A\\b", {{100, 2}, {200, 2}}, 0, 65);  // fragmented
  File("A\\c", {{300, 4}}, 0, 66);
  File("d.txt", {}, 10, 67);  // resident data: judged through its path
  TSimNode& Index = Folder("E", 68);
  Index.Extents = {{0, 500, 1}, {1, 700, 1}};  // a fragmented index allocation
  File("$Frag", {{800, 1}, {900, 1}}, 0, 69);
  File("E\\f", {{1000, 1}, {1100, 1}}, 0, 70);
  Attach();
  Scan();

  EXPECT_EQ(Analyzer->FileCount, 5);
  EXPECT_EQ(Analyzer->FolderCount, 2);
  // "$Frag" in the root is counted as a file but never reported.
  EXPECT_EQ(Analyzer->FragmentedCount, 3);
  EXPECT_EQ(ReportedPaths(), (std::vector<std::string>{"S:\\A\\b", "S:\\E", "S:\\E\\f"}));
  EXPECT_EQ(ReportedRecords(), (std::vector<std::int64_t>{65, 68, 70}));
  EXPECT_EQ(Sim->OpenHandles(), 1);  // only the volume's own
}

TEST_F(MftScannerTest, Record27IsNeverExaminedAndFreeRecordsAreSkipped) {
  File("seven", {{100, 1}, {200, 1}}, 0, 27);
  File("eight", {{300, 1}}, 0, 28);
  File("forty", {{400, 1}}, 0, 40);
  File("fortytwo", {{500, 1}}, 0, 42);
  Attach();
  const int Before = RecordRequests();
  EXPECT_FALSE(CheckRecord(Analyzer, &Entry, 27));
  EXPECT_EQ(RecordRequests(), Before);
  EXPECT_FALSE(CheckRecord(Analyzer, &Entry, 41));  // answered with record 40
  EXPECT_EQ(Analyzer->FileCount, 0);

  Scan();
  EXPECT_EQ(Analyzer->FileCount, 3);
  EXPECT_EQ(Analyzer->FragmentedCount, 0);
}

TEST_F(MftScannerTest, HeaderFlagsDecideTheCounts) {
  struct TCase {
    int Flags;
    int Files, Folders;
    std::uint8_t EntryFlags;
  };
  const TCase Cases[] = {
      {1, 1, 0, efFragmented}, {3, 0, 1, efDirectory | efFragmented}, {9, 0, 0, efFragmented}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Flags);
    TSimNode& Node = File("x" + std::to_string(C.Flags), {{100 + 10 * C.Flags, 1}, {2000 + C.Flags, 1}});
    Records->Options(Node).Flags = C.Flags;
    Attach();
    Analyzer->ResetCounters();
    EXPECT_TRUE(CheckRecord(Analyzer, &Entry, Node.RecordNumber));
    EXPECT_EQ(Analyzer->FileCount, C.Files);
    EXPECT_EQ(Analyzer->FolderCount, C.Folders);
    EXPECT_EQ(Entry.Flags, C.EntryFlags);
  }
}

TEST_F(MftScannerTest, PathsTakeTheNameAfterADosName) {
  Folder("Folder A");
  TSimNode& First = File("Folder A\\Long name one.txt", {{100, 1}});
  TSimNode& Last = File("Folder A\\Long name two.txt", {{101, 1}});
  Records->Options(*First.Parent).ShortName = "FOLDER~1";
  Records->Options(First).ShortName = "LONGNA~1.TXT";
  Records->Options(Last).ShortName = "LONGNA~2.TXT";
  Records->Options(Last).ShortNameFirst = false;
  Attach();
  EXPECT_EQ(RecordPath(Analyzer, First.RecordNumber), "S:\\Folder A\\Long name one.txt");
  EXPECT_EQ(RecordPath(Analyzer, Last.RecordNumber), "S:\\Folder A\\Long name two.txt");
  EXPECT_EQ(RecordPath(Analyzer, 3), "S:\\$Volume");
  Sim->Fail(TSimOp::FileRecord, ERROR_INVALID_FUNCTION, 2);
  EXPECT_EQ(RecordPath(Analyzer, First.RecordNumber), "");  // an ancestor that cannot be read
}

TEST_F(MftScannerTest, RecordsWithoutDataRunsAreJudgedThroughTheirPath) {
  // With an attribute list the data lives in extension records, so the base
  // record shows no runs and the file system is asked through the path.
  std::string Deep = "Deep";
  for (int K = 0; K < 12; ++K) Deep += "\\" + std::string(20, static_cast<char>('a' + K));
  TSimNode& Near = File("near", {{100, 1}, {200, 1}});
  TSimNode& Far = File(Deep + "\\far", {{300, 1}, {400, 1}});
  Records->Options(Near).AttributeList = true;
  Records->Options(Far).AttributeList = true;
  Attach();

  const int Retrievals = Sim->Requests(TSimOp::RetrievalPointers);
  EXPECT_TRUE(CheckRecord(Analyzer, &Entry, Near.RecordNumber));
  EXPECT_EQ(Sim->Requests(TSimOp::RetrievalPointers), Retrievals + 1);
  EXPECT_EQ(Entry.Path, "S:\\near");
  EXPECT_EQ(Entry.Flags & efFragmented, 0);  // set only for chains from the record

  const std::string Full = RecordPath(Analyzer, Far.RecordNumber);
  EXPECT_GT(Utf16Length(Full), 259u);
  EXPECT_FALSE(CheckRecord(Analyzer, &Entry, Far.RecordNumber));
  EXPECT_EQ(Entry.Path, Full.substr(0, 259));
  EXPECT_EQ(Sim->OpenHandles(), 1);
}

TEST_F(MftScannerTest, OptimiseModeMakesOneItemPerRecordExamined) {
  File("frag", {{100, 1}, {200, 1}}, 5000, 64);
  File("whole", {{300, 2}}, 6000, 66);
  Attach();
  Analyzer->OptimizeMode = true;
  Scan();
  const std::int64_t N = Records->RecordCount();
  ASSERT_EQ(Analyzer->ItemCount, N - 27);
  EXPECT_EQ(Analyzer->FragmentedCount, 1);
  EXPECT_EQ(Analyzer->FragmentedRecords->Count(), 0);
  EXPECT_EQ(Analyzer->FragmentedRecordPaths->Count(), 0);
  const TFileItem* Frag = Analyzer->Items[64 - 27];
  EXPECT_EQ(Frag->RecordNumber, 64);
  EXPECT_EQ(Frag->Size, 5000);
  EXPECT_TRUE(Frag->Fragmented);
  EXPECT_EQ(Analyzer->Items[65 - 27]->Size, -1);  // a free record
  EXPECT_FALSE(Analyzer->Items[66 - 27]->Fragmented);
}

TEST_F(MftScannerTest, DataSizeAndRecordEntry) {
  TSimNode& Small = File("small", {}, 100);
  TSimNode& Streams = File("streams", {{200, 2}}, 7000);
  Records->AddStream(Streams, "s", 9000, {{400, 1}, {500, 2}});
  TSimNode& Listed = File("listed", {{600, 1}});
  Records->Options(Listed).AttributeList = true;
  Attach();

  EXPECT_EQ(RecordDataSize(Analyzer, Small.RecordNumber), 100);
  EXPECT_EQ(RecordDataSize(Analyzer, Streams.RecordNumber), 7000);
  EXPECT_EQ(RecordDataSize(Analyzer, Listed.RecordNumber), -1);
  EXPECT_EQ(RecordDataSize(Analyzer, Records->RecordCount() + 5), -1);

  ASSERT_TRUE(ReadRecordEntry(Analyzer, &Entry, Streams.RecordNumber));
  // The unnamed data, which the passes move; the named stream is passed over.
  EXPECT_EQ(Entry.Size, 7000);
  ASSERT_NE(Entry.Extents, nullptr);
  EXPECT_EQ(Entry.Extents->Lcn, 200);
  EXPECT_EQ(ChainLength(Entry.Extents), 2u);
  EXPECT_FALSE(ReadRecordEntry(Analyzer, &Entry, 30));  // free
}

TEST_F(MftScannerTest, SmallOrUnreadableMftIsNotScanned) {
  File("a", {{100, 1}}, 0, 20);
  Records->SetRecordCount(27);
  Attach();
  Scan();
  EXPECT_EQ(RecordRequests(), 0);

  Records->SetRecordCount(0);
  Attach();
  Sim->FailPath(TSimOp::CreateFile, "$MFT", ERROR_ACCESS_DENIED);
  Scan();
  EXPECT_EQ(RecordRequests(), 0);
  EXPECT_EQ(Analyzer->FileCount, 0);
}

TEST_F(MftScannerTest, FolderPathsAreBuiltOncePerScan) {
  std::string Path = "A";
  Folder(Path, 40);
  for (int K = 1; K < 10; ++K) Folder(Path += "\\A", 40 + K);
  for (int K = 0; K < 40; ++K)
    File(Path + "\\f" + std::to_string(K), {{100 + 4 * K, 1}, {2000 + 4 * K, 1}}, 0, 60 + K);
  Attach();
  Scan();
  ASSERT_EQ(ReportedRecords().size(), 40u);
  EXPECT_EQ(ReportedPaths().front(), "S:\\" + Path + "\\f0");
  // Each file's record is asked for twice (check, path) and its folders once
  // in all, not ten times per file: the scan keeps the folders' paths.
  EXPECT_LT(RecordRequests(), 40 * 3 + 100);
  // Outside a scan nothing is kept: each path walks up again.
  const int Before = RecordRequests();
  EXPECT_EQ(RecordPath(Analyzer, 60), ReportedPaths().front());
  EXPECT_EQ(RecordRequests() - Before, 11);
}

TEST_F(MftScannerTest, KeptFolderPathsKeepTheDepthBound) {
  // Files under 200, 256 and 257 folders; the shallow one is scanned first and
  // leaves the paths of its folders behind. The deepest file still gets no path.
  std::string Path;
  std::map<int, std::string> At;
  for (int K = 1; K <= 257; ++K) {
    Path += (K > 1 ? "\\d" : "d");
    Folder(Path, 100 + K);
    At[K] = Path;
  }
  File(At[200] + "\\shallow", {{10, 1}, {20, 1}}, 0, 30);
  File(At[256] + "\\edge", {{30, 1}, {40, 1}}, 0, 31);
  File(At[257] + "\\deep", {{50, 1}, {60, 1}}, 0, 32);
  Attach();
  Scan();
  EXPECT_EQ(ReportedRecords(), (std::vector<std::int64_t>{30, 31}));
  // What the scan reported is what a walk without kept paths gives.
  for (std::int64_t R : {30, 31, 32}) {
    const std::string Walked = RecordPath(Analyzer, R);
    EXPECT_EQ(Walked.empty(), R == 32) << R;
    if (R < 32) {
      const std::vector<std::string> Reported = ReportedPaths();
      EXPECT_NE(std::find(Reported.begin(), Reported.end(), Walked), Reported.end()) << R;
    }
  }
}

TEST_F(MftScannerTest, AStopEndsTheScan) {
  File("a", {{100, 1}}, 0, 64);
  Attach();
  Analyzer->StopFlag = true;
  Scan();
  EXPECT_EQ(RecordRequests(), 0);
}

// --- crafted records: every walk ends and stays inside the buffer -------------

TEST_F(MftScannerTest, ACycleOfParentsGivesNoPath) {
  TSimNode& P = Folder("P", 30);
  Folder("P\\Q", 31);
  TSimNode& F = File("P\\Q\\f", {{100, 1}}, 0, 32);
  Attach();
  TBytes Record = Records->Build(P.RecordNumber);
  const std::size_t Name = FindAttributes(Record, 0x30).at(0);
  WriteLe(Record, Name + ReadLe(Record, Name + 20, 2), 31, 6);  // P's parent becomes Q
  Records->SetRaw(30, Record);
  Attach();
  EXPECT_EQ(RecordPath(Analyzer, F.RecordNumber), "");
  EXPECT_FALSE(CheckRecord(Analyzer, &Entry, 30));
}

TEST_F(MftScannerTest, ACycleOfAttributeListsEnds) {
  TSimNode& A = File("a", {{100, 2}}, 0, 30);
  TSimNode& B = File("b", {{300, 2}}, 0, 31);
  Records->Options(A).AttributeList = true;
  Records->Options(B).AttributeList = true;
  Attach();
  // Each list's data entry now points at the other base record.
  for (auto [Own, Other] : {std::pair{30, 31}, std::pair{31, 30}}) {
    TBytes Record = Records->Build(Own);
    const std::size_t List = FindAttributes(Record, 0x20).at(0);
    const std::size_t Value = List + ReadLe(Record, List + 20, 2);
    const std::size_t End = Value + ReadLe(Record, List + 16, 4);
    for (std::size_t At = Value; At < End; At += ReadLe(Record, At + 4, 2))
      if (ReadLe(Record, At, 4) == 0x80) WriteLe(Record, At + 16, static_cast<std::uint64_t>(Other), 6);
    Records->SetRaw(Own, Record);
  }
  (void)B;
  Attach();
  EXPECT_FALSE(CheckRecord(Analyzer, &Entry, 30));
  // a, then b through a's list; b's list leads back to a, which is not checked again.
  EXPECT_EQ(Analyzer->FileCount, 2);
}

TEST_F(MftScannerTest, LooseBoundNeverLeavesTheBuffer) {
  File("a", {{100, 1}}, 0, 30);
  Attach();
  // A record that fills the whole buffer with attributes and no end marker,
  // whose last attribute claims more bytes than are left.
  TBytes Record(FileRecordBufferSize - NtfsFileRecordHeaderSize, 0);
  std::memcpy(Record.data(), "FILE", 4);
  WriteLe(Record, 20, 56, 2);
  WriteLe(Record, 22, 1, 2);
  std::size_t At = 56;
  for (; At + 64 <= Record.size(); At += 64) {
    WriteLe(Record, At, 0x30, 4);
    WriteLe(Record, At + 4, 64, 4);
    WriteLe(Record, At + 16, 4000, 4);  // value far past the attribute
    WriteLe(Record, At + 20, 24, 2);
  }
  WriteLe(Record, At, 0x80, 4);
  WriteLe(Record, At + 4, 0x200, 4);
  Records->SetRaw(30, Record);
  Records->SetRaw(31, Record, 0xFFFFFFF0u);  // and one whose length is absurd
  Attach();
  for (std::int64_t R : {30, 31}) {
    EXPECT_FALSE(CheckRecord(Analyzer, &Entry, R));
    EXPECT_EQ(RecordPath(Analyzer, R), "");
    EXPECT_EQ(RecordDataSize(Analyzer, R), -1);
    EXPECT_TRUE(ReadRecordEntry(Analyzer, &Entry, R));
  }
}

class LargeMftTest : public MftScannerTest {
 protected:
  TSimGeometry MakeGeometry() override {
    TSimGeometry G;
    G.BytesPerFileRecord = 4096;
    return G;
  }
};

TEST_F(LargeMftTest, AnMftOf2GiBOrMoreIsCountedInFull) {
  File("a", {{100, 1}}, 0, 64);
  File("b", {{200, 1}, {300, 1}}, 0, 65);
  Records->SetRecordCount((std::int64_t{1} << 31) / 4096 + 16);
  Attach();
  // Every record past the last in use answers with that one: serve it from a copy.
  std::vector<std::uint64_t> Last(FileRecordBufferSize / 8);
  ASSERT_EQ(Records->Serve(65, Last.data(), FileRecordBufferSize), ERROR_SUCCESS);
  Sim->RecordSource = [&](std::int64_t R, void* Out, std::uint32_t Size) {
    if (R <= 65) return Records->Serve(R, Out, Size);
    std::memcpy(Out, Last.data(), FileRecordBufferSize);
    return ERROR_SUCCESS;
  };
  Scan();
  EXPECT_EQ(Analyzer->FileCount, 2);
  EXPECT_EQ(Analyzer->FragmentedCount, 1);
  // Every record from 28 on, and b's path.
  EXPECT_EQ(RecordRequests(), Records->RecordCount() - 28 + 1);
  Sim->RecordSource = nullptr;
}

}  // namespace
