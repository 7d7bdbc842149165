// Listings as the native driver gives them: long names only, attributes from
// the inode, the file system's own files left out; opening by the short name.

#include <gtest/gtest.h>

#include <map>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

TEST(NtfsListing, LongNamesAttributesAndShortNameOpens) {
  TTempDir Dir;
  const std::string Image = Dir.File("listing.img");
  // 8u << 20 is 8 MiB, a freshly formatted image that is empty apart from the file system's own
  // files.
  TNtfsImageWriter::Format(Image, 8u << 20);
  {
    TNtfsImageWriter Writer(Image);
    Writer.MakeFile("Long file name here.txt", std::string(5000, 'x'));
    Writer.SetShortName("Long file name here.txt", "LONGFI~1.TXT");
    // Going by the expected attributes below, true makes a folder reparse point ("Linked" lists as
    // a directory) and false a file one.
    Writer.MakeReparsePoint("Linked", true);
    Writer.MakeReparsePoint("tagged.dat", false);
    Writer.MakeFolder("Plain");
  }
  TNtfsVolume Volume('L', Image);
  ASSERT_TRUE(Volume.Mounted()) << Volume.MountError();
  std::map<std::string, std::uint32_t> Listed;
  TFindData Data;
  THandle Find = Volume.FindFirstFile("L:\\*.*", Data);
  ASSERT_NE(Find, INVALID_HANDLE_VALUE);
  // The loop is do/while because FindFirstFile has already filled Data with the first entry. Each
  // name maps to the attributes it was listed with.
  do Listed[Data.FileName] = Data.FileAttributes;
  while (Volume.FindNextFile(Find, Data));
  Volume.FindClose(Find);
  const std::map<std::string, std::uint32_t> Expected = {
      {".", FILE_ATTRIBUTE_DIRECTORY},
      {"..", FILE_ATTRIBUTE_DIRECTORY},
      {"Linked", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {"Long file name here.txt", FILE_ATTRIBUTE_ARCHIVE},
      {"Plain", FILE_ATTRIBUTE_DIRECTORY},
      {"tagged.dat", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
  };
  // Exactly six entries are allowed: "." and ".." plus the four made here. So the file system's
  // own files and the short name LONGFI~1.TXT must not appear in the listing.
  ASSERT_EQ(Listed.size(), Expected.size());
  for (const auto& [Name, Attributes] : Expected) {
    ASSERT_TRUE(Listed.count(Name)) << Name;
    // Only the bits that matter here; the archive bit depends on the writer.
    const std::uint32_t Mask = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(Listed[Name] & Mask, Attributes & Mask) << Name;
  }
  // The short name in two cases and the long name in upper case must all open the same 5000-byte
  // file, so name lookup here ignores case and accepts the short name.
  for (const char* Path : {"L:\\LONGFI~1.TXT", "L:\\longfi~1.txt", "L:\\LONG FILE NAME HERE.TXT"}) {
    THandle File = Volume.CreateFile(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_TRUE(IsValidHandle(File)) << Path;
    EXPECT_EQ(Volume.GetFileSize(File, nullptr), 5000u) << Path;
    Volume.CloseHandle(File);
  }
}

}  // namespace
