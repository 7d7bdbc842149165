// The drive information window over simulated NTFS and FAT32 volumes: every
// row in order, the NTFS-only rows, "No Label", the used space from the byte
// difference and numbers with thousands separators.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "engine/TWunit_Volume.h"
#include "platform/sim/TSimVolume.h"
#include "testutil/gui/TGuiTestUtil.h"
#include "ui/TWunit_Forms.h"
#include "ui/frmDiskInformation.h"

namespace {

// The decimal separator comes first and the thousands separator second, as row values such as
// "19,457" and "256.00 MB" show.
const TFormatSettings English{".", ","};

// 524,296 clusters of 512 bytes: 256.00 MB in all, of which 100.01 MB free;
// the used bytes are 156.00 MB, where the two rounded texts differ by 155.99.
TSimGeometry Geometry(bool Ntfs, const std::string& Label) {
  // With one 512-byte sector per cluster, bytes per cluster equal bytes per sector.
  TSimGeometry G;
  G.Letter = 'C';
  G.Label = Label;
  G.Ntfs = Ntfs;
  G.FileSystemName = Ntfs ? "NTFS" : "FAT32";
  G.BytesPerSector = 512;
  G.SectorsPerCluster = 1;
  G.TotalClusters = 524296;
  G.ReportedFreeBytes = 104863891;
  G.SerialNumber = 0x1234ABCD5678EF00;
  G.DeviceNumber = {7, 3, 2};
  G.Geometry = {19457, 12, 255, 63, 512};
  return G;
}

struct TRow {
  const char* Name;
  const char* Value;
  int Group;
};

// Each row's block number is stored in Qt::UserRole on column 0. The empty spacer rows carry -1.
void ExpectRows(QTreeWidget* List, const std::vector<TRow>& Expected) {
  ASSERT_EQ(List->topLevelItemCount(), static_cast<int>(Expected.size()));
  for (int K = 0; K < List->topLevelItemCount(); ++K) {
    const QTreeWidgetItem* Item = List->topLevelItem(K);
    EXPECT_EQ(Item->text(0), Expected[K].Name) << "row " << K;
    EXPECT_EQ(Item->text(1), Expected[K].Value) << "row " << K;
    EXPECT_EQ(Item->data(0, Qt::UserRole).toInt(), Expected[K].Group) << "row " << K;
  }
}

// The rows of the NTFS volume labelled System with 1,000 clusters used.
std::vector<TRow> NtfsRows() {
  // Free Clusters 523,296 is 524,296 minus the 1,000 marked used. Free Space instead follows
  // ReportedFreeBytes, since 523,296 free clusters of 512 bytes would be about 255.5 MB.
  return {{"Volume Label", "System", 1},
          {"File System", "NTFS", 1},
          {"Device Number", "3", 1},
          {"Partition Number", "2", 1},
          {"Serial Number", "5678 - EF00", 1},
          {"", "", -1},
          {"Number of Cylinders", "19,457", 2},
          {"Tracks per Cylinder", "255", 2},
          {"Sector per Track", "63", 2},
          {"Bytes per Sector", "512", 2},
          {"Bytes per Cluster", "512", 2},
          {"Total Clusters", "524,296", 2},
          {"Free Clusters", "523,296", 2},
          {"", "", -1},
          {"Total Space", "256.00 MB", 3},
          {"Used Space", "156.00 MB", 3},
          {"Free Space", "100.01 MB", 3},
          {"MFT Reserved Area", "2.25 MB", 3}};
}

}  // namespace

TEST(Tfrm_DiskInformation, NtfsRowsInOrder) {
  TSimVolume Sim(Geometry(true, "System"));
  Sim.MarkUsed(0, 1000);
  TVolume Drive(&Sim);
  // A lowercase drive letter opens the volume given as 'C'.
  ASSERT_TRUE(Drive.Open(u'c'));
  Tfrm_DiskInformation Window(Drive, nullptr, English);
  EXPECT_EQ(Window.windowTitle(), "Drive Information");
  EXPECT_EQ(Window.findChild<QLabel*>("lblTitle")->text(), "Drive Information");
  EXPECT_EQ(Window.findChild<QLabel*>("lblDrive")->text(), "System (C:\\)");
  auto* List = Window.findChild<QTreeWidget*>("lvProperties");
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->headerItem()->text(0), "Name");
  EXPECT_EQ(List->headerItem()->text(1), "Value");
  EXPECT_EQ(List->columnWidth(0), 155);
  EXPECT_EQ(List->columnWidth(1), 180);
  EXPECT_EQ(List->editTriggers(), QAbstractItemView::NoEditTriggers);
  ExpectRows(List, NtfsRows());
  Window.show();
  SaveScreenshot(&Window, "drive-information");
}

TEST(Tfrm_DiskInformation, Fat32WithoutLabelLeavesOutTheNtfsRows) {
  TSimVolume Sim(Geometry(false, ""));
  TVolume Drive(&Sim);
  ASSERT_TRUE(Drive.Open(u'C'));
  Tfrm_DiskInformation Window(Drive, nullptr, English);
  EXPECT_EQ(Window.findChild<QLabel*>("lblDrive")->text(), "No Label (C:\\)");
  // The NTFS rows without "Serial Number" and "MFT Reserved Area": four rows in the first block.
  std::vector<TRow> Expected = NtfsRows();
  // The higher index is erased first so that index 4 still points at Serial Number. After both
  // erasures Free Clusters has moved from 12 to 11.
  Expected.erase(Expected.begin() + 17);
  Expected.erase(Expected.begin() + 4);
  Expected[0].Value = "No Label";
  Expected[1].Value = "FAT32";
  Expected[11].Value = "524,296";  // free clusters: nothing used
  ExpectRows(Window.findChild<QTreeWidget*>("lvProperties"), Expected);
  Window.show();
  SaveScreenshot(&Window, "drive-information-fat32");
}

TEST(Tfrm_DiskInformation, SeparatorsFollowTheFormatAndOkCloses) {
  TSimVolume Sim(Geometry(true, "Data"));
  TVolume Drive(&Sim);
  ASSERT_TRUE(Drive.Open(u'C'));
  // Decimal comma and thousands dot: 19457 becomes "19.457", 512 stays without a separator, and
  // 256.00 MB becomes "256,00 MB".
  const std::vector<TPropertyRow> Rows = DiskInformationRows(Drive, TFormatSettings{",", "."});
  ASSERT_EQ(Rows.size(), 18u);
  EXPECT_EQ(Rows[6].Value, "19.457");
  EXPECT_EQ(Rows[9].Value, "512");
  EXPECT_EQ(Rows[14].Value, "256,00 MB");

  // The driver must exist before ShowModalForm, because that call blocks in the dialog's modal run
  // and the driver's timer clicks OK from inside it.
  TModalDriver Driver([](QWidget* Modal) { Modal->findChild<QPushButton*>("btnOK")->click(); });
  Tfrm_DiskInformation* Slot = nullptr;
  EXPECT_EQ(ShowModalForm(Slot, Drive, nullptr, English), QDialog::Accepted);
  EXPECT_TRUE(Driver.Ran());
}
