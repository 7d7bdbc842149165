#pragma once
// The settings dialogs' world: the engine's singletons over a simulated drive
// S: in a program folder of the test's own, the drives that the dialogs list,
// and answered message boxes.

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Kernel.h"
#include "platform/IDriveSystem.h"
#include "system/TWunit_Drives.h"
#include "testutil/TEngineFixture.h"
#include "testutil/gui/TGuiTestUtil.h"

// Drives by letter and type; every drive reads as an empty NTFS volume.
class TFakeDrives : public IDriveSystem {
 public:
  std::vector<std::pair<char, std::uint32_t>> Drives;
  std::uint32_t GetLogicalDrives() override {
    std::uint32_t Mask = 0;
    for (const auto& Drive : Drives) Mask |= 1u << (Drive.first - 'a');
    return Mask;
  }
  std::uint32_t GetDriveType(const std::string& RootPath) override {
    for (const auto& Drive : Drives)
      if (Drive.first == RootPath[0]) return Drive.second;
    return DRIVE_NO_ROOT_DIR;
  }
  std::uint32_t GetVolumeInformation(const std::string&, std::string& VolumeName,
                                     std::string& FileSystemName) override {
    VolumeName.clear();
    FileSystemName = "NTFS";
    return 0;
  }
  std::uint32_t GetDiskFreeSpaceEx(const std::string&, std::uint64_t& FreeBytesAvailable,
                                   std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) override {
    FreeBytesAvailable = TotalFreeBytes = 1u << 20;
    TotalBytes = 1u << 21;
    return 0;
  }
};

class TDialogFixture : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    Drives.Drives = {{'c', DRIVE_FIXED}, {'d', DRIVE_FIXED}, {'e', DRIVE_REMOVABLE}, {'s', DRIVE_FIXED}};
    TWDrives::System = &Drives;
    Sim->AddFolder("Data");
    Sim->AddFolder("Data\\Sub");
    Sim->AddFile("Data\\big.iso", 4096, {{100, 1}});
    Sim->AddFile("notes.txt", 4096, {{110, 1}});
  }
  void TearDown() override {
    TWDrives::System = nullptr;
    TEngineFixture::TearDown();
  }
  std::vector<std::string> Exclusions() const {
    std::lock_guard<std::mutex> Guard(ExcludedLock);
    return ExcludedList->Strings();
  }
  // The bytes of a file of the program folder; "(missing)" when there is none.
  std::string ReadAppFile(const std::string& Name) const {
    std::ifstream In(AppDir.File(Name), std::ios::binary);
    if (!In) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  TFakeDrives Drives;
  TQueuedMessages Messages;
};

// Shows Window and makes it the application's active window, so that focus
// moves as for a user (an X server without a window manager activates nothing
// by itself).
inline void ShowActive(QWidget* Window) {
  Window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(Window));
  QApplication::setActiveWindow(Window);
}
