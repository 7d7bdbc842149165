// Where config.ini, excluded.txt and drives.ini live: beside the executable in
// a build tree or a portable folder, in the user's configuration folder when
// the program is installed, wherever TWDV_APP_DIR says when it is set.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/TWAppFolder.h"
#include "testutil/TTempDir.h"

namespace {

TEST(AppFolder, InstalledBuildTreeAndPortableFolders) {
  TTempDir Dir;
  const std::string Portable = Dir.File("portable") + "/";
  const std::string Installed = Dir.File("usr/bin") + "/";
  const std::string Tree = Dir.File("build/bin") + "/";
  for (const auto& Folder : {Portable, Installed, Tree}) std::filesystem::create_directories(Folder);
  Dir.Write("build/bin/CMakeCache.txt", "");
  const std::string Config = Dir.File("config");
  struct TCase {
    std::string Exe;
    const char *AppDir, *Xdg, *Home;
    std::string Expected;
  };
  const TCase Cases[] = {
      {Portable, nullptr, Config.c_str(), "/home/u", Portable},
      {Tree, nullptr, Config.c_str(), "/home/u", Tree},
      {Installed, nullptr, Config.c_str(), "/home/u", Config + "/tarnwell-dara-vudade/"},
      {Installed, nullptr, nullptr, "/home/u", "/home/u/.config/tarnwell-dara-vudade/"},
      // A relative XDG_CONFIG_HOME is no base directory.
      {Installed, nullptr, "relative", "/home/u/", "/home/u/.config/tarnwell-dara-vudade/"},
      {Installed, "/srv/twdv", Config.c_str(), "/home/u", "/srv/twdv/"},
      {Portable, "/srv/twdv/", nullptr, nullptr, "/srv/twdv/"},
      {Installed, "", nullptr, nullptr, Installed},  // no home: beside the executable after all
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Exe + " " + (C.AppDir ? C.AppDir : "-") + " " + (C.Xdg ? C.Xdg : "-"));
    EXPECT_EQ(ChooseProgramFolder(C.Exe, C.AppDir, C.Xdg, C.Home), C.Expected);
  }
  EXPECT_TRUE(IsInstalledLocation("/usr/bin/"));
  EXPECT_TRUE(IsInstalledLocation("/usr/local/sbin"));
  EXPECT_FALSE(IsInstalledLocation(Tree));
}

TEST(AppFolder, AFolderTheUserCannotWriteCountsAsInstalled) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to every folder";
  TTempDir Dir;
  const std::string Shared = Dir.File("shared") + "/";
  std::filesystem::create_directories(Shared);
  ASSERT_EQ(::chmod(Shared.c_str(), 0555), 0);
  EXPECT_TRUE(IsInstalledLocation(Shared));
  ::chmod(Shared.c_str(), 0755);
}

TEST(AppFolder, TheFolderAppearsWithItsFirstFile) {
  TTempDir Dir;
  EXPECT_TRUE(MakeFolderOf(Dir.File("a/b/c/drives.ini")));
  EXPECT_TRUE(std::filesystem::is_directory(Dir.File("a/b/c")));
  EXPECT_TRUE(MakeFolderOf("drives.ini"));  // the current folder exists
  Dir.Write("file", "");
  EXPECT_FALSE(MakeFolderOf(Dir.File("file/x/drives.ini")));
}

}  // namespace
