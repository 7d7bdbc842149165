// The engine's analysis, run through the NTFS back end on a generated image,
// finds the files, folders and fragmented files the image was built with.

#include <gtest/gtest.h>

#include <set>

#include "engine/TWunit_Analyzer_Analysis.h"
#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TEngineFixture.h"

namespace {

// Generates a small NTFS image in a temporary directory, mounts it through TNtfsVolume as drive G
// and points the engine's volume at it; Layout keeps what the generator reports it built.
class NtfsAnalysis : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    Image = Dir.File("analysis.img");
    Layout = GenerateNtfsImage(SmallVolume(Image, 61));
    Ntfs = std::make_unique<TNtfsVolume>('G', Image);
    ASSERT_TRUE(Ntfs->Mounted()) << Ntfs->MountError();
    Volume->Control = Ntfs.get();
    // The volume is reopened after Control is swapped, so the engine reads the mounted image.
    ASSERT_TRUE(Volume->Reopen(u'G'));
    ASSERT_FALSE(Volume->NotNtfs);
  }
  void TearDown() override {
    TEngineFixture::TearDown();  // the engine closes its handles first
    // Ntfs is released last because the engine's volume still refers to it until teardown
    // finishes.
    Ntfs.reset();
  }

  TTempDir Dir;
  std::string Image;
  TNtfsGenResult Layout;
  std::unique_ptr<TNtfsVolume> Ntfs;
};

TEST_F(NtfsAnalysis, CountsAndFragmentedListMatchTheBuiltImage) {
  Analyzer->AnalyzeOnly = true;
  Analyzer->OptimizeMode = false;
  ASSERT_EQ(StartAnalyze(), 0);
  ASSERT_TRUE(WaitIdle(std::chrono::seconds(120)));
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_EQ(Analyzer->FileCount, Layout.Files);
  EXPECT_EQ(Analyzer->FolderCount, Layout.Folders);
  std::set<std::string> Expected;
  // Fragmented files and folders both count, each prefixed with "G:\"; comparing sets ignores the
  // order in which they were found.
  for (const auto* List : {&Layout.Fragmented, &Layout.FragmentedFolders})
    for (const std::string& Path : *List) Expected.insert("G:\\" + Path);
  ASSERT_TRUE(Analyzer->FragmentedRecordPaths);
  const auto& Found = Analyzer->FragmentedRecordPaths->Strings();
  EXPECT_EQ(std::set<std::string>(Found.begin(), Found.end()), Expected);
  EXPECT_EQ(Analyzer->FragmentedCount, static_cast<std::int32_t>(Expected.size()));
  // This makes sure the image really has fragmented files, so the comparison above has something
  // to check.
  EXPECT_GE(Layout.Fragmented.size(), 5u);
}

}  // namespace
