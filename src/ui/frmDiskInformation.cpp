/*
 * Builds the drive information window from a volume read once in the constructor.
 * DiskInformationRows turns the volume's fields into named rows in three groups, with blank rows
 * between the groups. Sizes and large counts are formatted with the given settings. The
 * constructor puts the label and the upper-case letter on the banner's title line, then loads the
 * rows into a read-only two-column list. It sizes the list so that every row fits.
 */
#include "ui/frmDiskInformation.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "engine/TWunit_Volume.h"
#include "ui/TWunit_Controls.h"
#include "widgets/TWunit_ClearTypeLabel.h"

Tfrm_DiskInformation* frm_DiskInformation = nullptr;

namespace {

QString Text(const std::string& Value) {
  return QString::fromStdString(Value);
}

// The low 32 bits as two groups of four upper-case hexadecimal digits: 1A2B - 3C4D.
QString SerialText(std::uint64_t Serial) {
  // Sixteen bytes hold the eleven characters and the terminator. Each half is masked to 16 bits,
  // so it never prints more than four digits.
  char Buffer[16];
  std::snprintf(Buffer, sizeof(Buffer), "%04X - %04X", static_cast<unsigned>((Serial >> 16) & 0xFFFF),
                static_cast<unsigned>(Serial & 0xFFFF));
  return Buffer;
}

}  // namespace

QString DriveLabel(const TVolume& Drive) {
  return Drive.VolumeLabel.empty() ? QString("No Label") : Text(Drive.VolumeLabel);
}

std::vector<TPropertyRow> DiskInformationRows(const TVolume& Drive, const TFormatSettings& Format) {
  // NotNtfs is the volume's own flag; any other file system loses the serial and MFT rows.
  const bool Ntfs = !Drive.NotNtfs;
  // Size and Grouped capture Format by reference and turn the std::string results into QString.
  auto Size = [&](std::int64_t Bytes) { return Text(TWConversionSize::SizeText(Bytes, Format)); };
  auto Grouped = [&](std::int64_t Value) { return Text(IntegerText(Value, Format)); };
  std::vector<TPropertyRow> Rows{
      {"Volume Label", DriveLabel(Drive), 1},
      {"File System", Text(Drive.FileSystemName), 1},
      {"Device Number", QString::number(Drive.DeviceNumber), 1},
      {"Partition Number", QString::number(Drive.PartitionNumber), 1},
  };
  if (Ntfs) Rows.push_back({"Serial Number", SerialText(Drive.SerialNumber), 1});
  Rows.push_back({"", "", -1});
  Rows.push_back({"Number of Cylinders", Grouped(Drive.Cylinders), 2});
  Rows.push_back({"Tracks per Cylinder", QString::number(Drive.TracksPerCylinder), 2});
  Rows.push_back({"Sector per Track", QString::number(Drive.SectorsPerTrack), 2});
  Rows.push_back({"Bytes per Sector", QString::number(Drive.BytesPerSector), 2});
  Rows.push_back({"Bytes per Cluster", QString::number(Drive.BytesPerCluster), 2});
  Rows.push_back({"Total Clusters", Grouped(Drive.TotalClusters), 2});
  Rows.push_back({"Free Clusters", Grouped(Drive.FreeClusters), 2});
  Rows.push_back({"", "", -1});
  Rows.push_back({"Total Space", Size(Drive.TotalBytes), 3});
  // Used space is derived: TotalBytes 500 with FreeBytes 120 shows 380.
  Rows.push_back({"Used Space", Size(Drive.TotalBytes - Drive.FreeBytes), 3});
  Rows.push_back({"Free Space", Size(Drive.FreeBytes), 3});
  if (Ntfs) Rows.push_back({"MFT Reserved Area", Size(Drive.MftReservedBytes), 3});
  return Rows;
}

Tfrm_DiskInformation::Tfrm_DiskInformation(const TVolume& Drive, QWidget* Parent,
                                           const TFormatSettings& Format)
    : TWBannerDialog("Drive Information", {466, 395}, {"imgDrive", "lblTitle", "lblDrive"}, "drive-32.png",
                     "Drive Information", "", Parent) {
  setObjectName("frm_DiskInformation");
  // The flags are set explicitly: title, system menu, minimise and close.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Only ASCII a to z are upper-cased, so 'd' becomes 'D'; any other value passes unchanged.
  const char16_t Letter =
      Drive.Letter >= u'a' && Drive.Letter <= u'z' ? Drive.Letter - u'a' + u'A' : Drive.Letter;
  // For example, label Data on letter d gives "Data (D:\)".
  TitleLine->setText(QString("%1 (%2:\\)").arg(DriveLabel(Drive), QString(QChar(Letter))));

  lvProperties = Make<QTreeWidget>(this, "lvProperties");
  lvProperties->setColumnCount(2);
  lvProperties->setHeaderLabels({"Name", "Value"});
  lvProperties->setRootIsDecorated(false);
  lvProperties->setItemsExpandable(false);
  lvProperties->setUniformRowHeights(true);
  lvProperties->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvProperties->setColumnWidth(0, 155);
  lvProperties->setColumnWidth(1, 180);
  for (const TPropertyRow& Row : DiskInformationRows(Drive, Format)) {
    auto* Item = new QTreeWidgetItem(lvProperties, {Row.Name, Row.Value});
    // Each item keeps its row's group, including -1 for the separators, in column 0's UserRole
    // data.
    Item->setData(0, Qt::UserRole, Row.Group);
  }
  // Every row in sight: the font may make the rows taller than the window was drawn for.
  lvProperties->setMinimumHeight(lvProperties->header()->sizeHint().height() +
                                 2 * lvProperties->frameWidth() +
                                 lvProperties->topLevelItemCount() * lvProperties->sizeHintForRow(0) + 2);
  // The scroll bar still appears if the window cannot grant that height.
  lvProperties->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Stretch factor 1 gives the list whatever height the Body has left.
  Body->addWidget(lvProperties, 1);
}
