// Extent retrieval over the simulated volume and the two fragmentation tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/TWunit_Analyzer_Extents.h"
#include "testutil/TEngineFixture.h"

namespace {

using TPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// (Lcn, Vcn) of every node, the terminator included.
TPairs Nodes(const TExtentNode* First) {
  TPairs Out;
  for (const TExtentNode* N = First; N; N = N->Next) Out.emplace_back(N->Lcn, N->Vcn);
  return Out;
}

// Checks the links of a chain: Prev mirrors Next and every node has Owner.
void ExpectLinked(const TExtentNode* First, const TFileEntry* Owner) {
  const TExtentNode* Prev = nullptr;
  for (const TExtentNode* N = First; N; N = N->Next) {
    EXPECT_EQ(N->Prev, Prev);
    EXPECT_EQ(N->Owner, Owner);
    Prev = N;
  }
}

class ExtentsTest : public TEngineFixture {
 protected:
  void TearDown() override {
    FreeChain(Entry.Extents);
    TEngineFixture::TearDown();
  }
  // Adds a file of (Lcn, Length) extents and retrieves its chain.
  TExtentNode* Retrieve(const std::string& Name, const TPairs& Extents) {
    Sim->AddFile(Name, 4096, Extents);
    Entry.Path = "S:\\" + Name;
    return RetrieveExtents(Analyzer, &Entry);
  }
  void CloseCurrent() {
    Sim->CloseHandle(Analyzer->CurrentFileHandle);
    Analyzer->CurrentFileHandle = NilHandle;
  }
  TFileEntry Entry;
};

struct TChainCase {
  const char* Name;
  TPairs Extents;  // (Lcn, Length) as the volume holds them
  TPairs Chain;    // (Lcn, Vcn) of the nodes retrieved
  bool MftTest;    // ChainIsFragmented
  bool WalkTest;   // WalkChainIsFragmented
};

const TChainCase ChainCases[] = {
    {"one extent", {{500, 10}}, {{500, 0}, {-1, 10}}, false, false},
    {"a break", {{100, 5}, {200, 3}}, {{100, 0}, {200, 5}, {-1, 8}}, true, true},
    {"contiguous", {{100, 5}, {105, 3}}, {{100, 0}, {105, 5}, {-1, 8}}, false, false},
    {"hole bridged", {{100, 4}, {-1, 2}, {104, 3}}, {{100, 0}, {-1, 4}, {104, 6}, {-1, 9}}, false, false},
    {"hole with a break", {{100, 4}, {-1, 2}, {108, 3}}, {{100, 0}, {-1, 4}, {108, 6}, {-1, 9}}, true, true},
    {"leading hole", {{-1, 4}, {300, 4}}, {{-1, 0}, {300, 4}, {-1, 8}}, true, false},
};

TEST_F(ExtentsTest, ChainsAndBothTests) {
  for (const auto& Case : ChainCases) {
    SCOPED_TRACE(Case.Name);
    const TExtentNode* Chain = Retrieve(Case.Name, Case.Extents);
    ASSERT_NE(Chain, nullptr);
    EXPECT_EQ(Entry.Extents, Chain);
    EXPECT_EQ(Nodes(Chain), Case.Chain);
    ExpectLinked(Chain, &Entry);
    EXPECT_EQ(ChainIsFragmented(Chain), Case.MftTest);
    EXPECT_EQ(WalkChainIsFragmented(Analyzer, Chain), Case.WalkTest);
    EXPECT_EQ(ChainLength(Chain), static_cast<std::uint32_t>(Case.Chain.back().second));
    // The handle stays open for the mover until the caller closes it.
    EXPECT_EQ(Sim->OpenHandles(), 1);
    CloseCurrent();
  }
}

// Extents at cluster 0, which NTFS never gives a file but which is a FAT
// volume's first data cluster: the MFT scanner's test takes cluster 0 for no
// place at all, the walk's test for a cluster like any other, so a folder that
// starts at the first data cluster and goes on elsewhere counts as fragmented.
TEST(FragmentationTests, ClusterZero) {
  struct {
    const char* Name;
    TPairs Chain;
    std::int64_t End;
    bool MftTest, WalkTest;
  } Cases[] = {
      {"leading extent at cluster 0, then on", {{0, 0}, {4, 4}}, 8, true, false},
      {"leading extent at cluster 0, then elsewhere", {{0, 0}, {65, 1}}, 2, true, true},
      {"extent at 0 after a file start", {{10, 0}, {0, 4}}, 8, true, true},
      {"two holes in a row count as a break", {{50, 0}, {-1, 2}, {-1, 3}, {53, 4}}, 6, true, true},
      {"no allocated extents", {{-1, 0}}, 4, false, false},
  };
  TAnalyzer Engine;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TExtentNode* Chain = MakeChain(Case.Chain, Case.End, nullptr);
    EXPECT_EQ(ChainIsFragmented(Chain), Case.MftTest);
    EXPECT_EQ(WalkChainIsFragmented(&Engine, Chain), Case.WalkTest);
    FreeChain(Chain);
  }
}

TEST(FragmentationTests, NilAndStop) {
  TAnalyzer Engine;
  EXPECT_FALSE(ChainIsFragmented(nullptr));
  EXPECT_FALSE(WalkChainIsFragmented(&Engine, nullptr));
  FreeChain(nullptr);
  EXPECT_EQ(ChainLength(nullptr), 0u);

  TExtentNode* Broken = MakeChain({{100, 0}, {200, 5}}, 8, nullptr);
  Engine.StopFlag = true;
  EXPECT_FALSE(WalkChainIsFragmented(&Engine, Broken));
  EXPECT_TRUE(ChainIsFragmented(Broken));
  FreeChain(Broken);
}

TEST_F(ExtentsTest, ManyExtentsNeedLargerRequests) {
  // 600 one-cluster extents with gaps: 4096 bytes hold 255, 8192 hold 511.
  TPairs Extents;
  for (std::int64_t K = 0; K < 600; ++K) Extents.emplace_back(1000 + 2 * K, 1);
  const TExtentNode* Chain = Retrieve("many.bin", Extents);
  ASSERT_NE(Chain, nullptr);
  EXPECT_EQ(Sim->Requests(TSimOp::RetrievalPointers), 3);
  const TPairs Got = Nodes(Chain);
  ASSERT_EQ(Got.size(), 601u);
  for (std::int64_t K = 0; K < 600; ++K) ASSERT_EQ(Got[K], std::make_pair(1000 + 2 * K, K));
  EXPECT_EQ(Got.back(), TPairs::value_type(-1, 600));
  EXPECT_TRUE(ChainIsFragmented(Chain));
  EXPECT_EQ(ChainLength(Chain), 600u);
}

TEST_F(ExtentsTest, FailedRequestGivesNoChainAndClosesTheFile) {
  Sim->AddFile("bad.bin", 100, {{100, 5}, {200, 3}});
  Sim->FailPath(TSimOp::RetrievalPointers, "bad.bin", ERROR_ACCESS_DENIED);
  Entry.Path = "S:\\bad.bin";
  TExtentNode* Old = MakeChain({{7, 0}}, 1, &Entry);
  Entry.Extents = Old;
  EXPECT_EQ(RetrieveExtents(Analyzer, &Entry), nullptr);
  EXPECT_EQ(Sim->Requests(TSimOp::RetrievalPointers), 1);
  EXPECT_EQ(Sim->OpenHandles(), 0);
  EXPECT_EQ(Analyzer->CurrentFileHandle, NilHandle);
  EXPECT_EQ(Entry.Extents, Old);  // nothing was stored
}

TEST_F(ExtentsTest, NewChainReplacesTheOldOne) {
  Sim->AddFile("a.bin", 100, {{300, 2}});
  Entry.Path = "S:\\a.bin";
  Entry.Extents = MakeChain({{7, 0}}, 1, &Entry);  // freed by the retrieval (the leak checker watches)
  const TExtentNode* Chain = RetrieveExtents(Analyzer, &Entry);
  EXPECT_EQ(Entry.Extents, Chain);
  EXPECT_EQ(Nodes(Chain), (TPairs{{300, 0}, {-1, 2}}));
}

TEST_F(ExtentsTest, StopFlagAbandonsTheRetrieval) {
  TPairs Many;
  for (std::int64_t K = 0; K < 300; ++K) Many.emplace_back(1000 + 2 * K, 1);
  Sim->AddFile("many.bin", 100, Many);
  Sim->AddFile("one.bin", 100, {{5000, 4}});
  Analyzer->StopFlag = true;
  // A complete answer is dropped; an answer asking for more room grows the
  // buffer, but no second request is sent.
  for (const char* Path : {"S:\\one.bin", "S:\\many.bin"}) {
    SCOPED_TRACE(Path);
    const int Before = Sim->Requests(TSimOp::RetrievalPointers);
    Entry.Path = Path;
    EXPECT_EQ(RetrieveExtents(Analyzer, &Entry), nullptr);
    EXPECT_EQ(Sim->Requests(TSimOp::RetrievalPointers) - Before, 1);
    EXPECT_EQ(Sim->OpenHandles(), 0);
    EXPECT_EQ(Entry.Extents, nullptr);
  }
}

// A back end whose answer claims more extents than the buffer holds.
class TOverclaimingVolume : public TSimVolume {
 public:
  std::uint32_t GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                     std::uint32_t OutSize) override {
    const std::uint32_t Error = TSimVolume::GetRetrievalPointers(File, StartingVcn, Out, OutSize);
    if (Error == ERROR_SUCCESS) static_cast<RETRIEVAL_POINTERS_BUFFER*>(Out)->ExtentCount = 1000000;
    return Error;
  }
};

TEST_F(ExtentsTest, CountBeyondTheBufferIsNotBelieved) {
  TOverclaimingVolume Liar;
  Liar.AddFile("a.bin", 100, {{300, 2}});
  Volume->Control = &Liar;
  Entry.Path = "S:\\a.bin";
  const TExtentNode* Chain = RetrieveExtents(Analyzer, &Entry);
  // Every slot of the 4096-byte buffer becomes a node, and nothing beyond it is read.
  EXPECT_EQ(Nodes(Chain).size(), 256u);
  EXPECT_EQ(Nodes(Chain).front(), TPairs::value_type(300, 0));
  Liar.CloseHandle(Analyzer->CurrentFileHandle);
  Analyzer->CurrentFileHandle = NilHandle;
  FreeChain(Entry.Extents);
  Entry.Extents = nullptr;
  Volume->Control = Sim.get();
}

TEST_F(ExtentsTest, FilesWithoutChain) {
  Sim->AddFile("resident.txt", 20, {});
  Sim->AddFile("locked.bin", 100, {{10, 1}}).Unopenable = true;
  const std::string Long = "S:\\" + std::string(260, 'x');
  for (const std::string& Path : {std::string("S:\\resident.txt"), std::string("S:\\locked.bin"),
                                  std::string("S:\\missing.bin"), Long}) {
    SCOPED_TRACE(Path.substr(0, 20));
    Entry.Path = Path;
    EXPECT_EQ(RetrieveExtents(Analyzer, &Entry), nullptr);
    EXPECT_EQ(Sim->OpenHandles(), 0);
  }
  EXPECT_EQ(RetrieveExtents(Analyzer, nullptr), nullptr);
}

TEST_F(ExtentsTest, OpenFallsBackToBackupSemantics) {
  Sim->AddFile("plain.bin", 100, {{10, 1}});
  Sim->AddFile("inuse.bin", 100, {{20, 1}}).NeedsBackupSemantics = true;
  TSimNode& Folder = Sim->AddFolder("Dir");
  Folder.Extents = {{0, 40, 2}};
  struct {
    const char* Path;
    int Requests;
  } Cases[] = {{"S:\\plain.bin", 1}, {"S:\\inuse.bin", 2}, {"S:\\Dir", 2}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    const int Before = Sim->Requests(TSimOp::CreateFile);
    const THandle Handle = OpenForRetrieval(Case.Path);
    EXPECT_TRUE(IsValidHandle(Handle));
    EXPECT_EQ(Sim->Requests(TSimOp::CreateFile) - Before, Case.Requests);
    Sim->CloseHandle(Handle);
  }
  EXPECT_EQ(OpenForRetrieval("S:\\nothing"), INVALID_HANDLE_VALUE);

  Entry.Path = "S:\\Dir";
  EXPECT_EQ(Nodes(RetrieveExtents(Analyzer, &Entry)), (TPairs{{40, 0}, {-1, 2}}));
}

}  // namespace
