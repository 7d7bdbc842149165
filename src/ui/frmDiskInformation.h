#pragma once
// What the volume object read about the selected drive: names and numbers,
// geometry and cluster counts, and the space figures, in three blocks.

#include <QString>
#include <vector>

#include "system/TWunit_Drives.h"
#include "ui/TWunit_Banner.h"

class QTreeWidget;
class TVolume;

struct TPropertyRow {
  QString Name;
  QString Value;
  int Group;  // 1, 2 or 3; -1 for the blank rows between the blocks
};

// The rows in their order; the serial number and the MFT's reserved area
// only on NTFS. Numbers of clusters and cylinders carry Format's thousands
// separator.
std::vector<TPropertyRow> DiskInformationRows(const TVolume& Drive, const TFormatSettings& Format);

// The volume's label, or "No Label" when it has none.
QString DriveLabel(const TVolume& Drive);

class Tfrm_DiskInformation : public TWBannerDialog {
  Q_OBJECT

 public:
  // Reads Drive once, here; the window changes nothing.
  explicit Tfrm_DiskInformation(const TVolume& Drive, QWidget* Parent = nullptr,
                                const TFormatSettings& Format = LocaleFormatSettings());

 private:
  QTreeWidget* lvProperties;
};

// The window while its modal run lasts (the slot of ShowModalForm); none otherwise.
extern Tfrm_DiskInformation* frm_DiskInformation;
