#pragma once
// The window after a defragmentation or optimisation: the drive map and the
// count of fragmented files before and after the pass.

#include <QImage>
#include <QString>
#include <cstdint>

#include "ui/TWunit_Banner.h"

class QCheckBox;

// What the window shows, read when the job ends.
struct TDefragResults {
  std::uint8_t JobKind = 1;  // 1 defragment, 2 fast defragment, 3 optimise, 4 fast optimise
  QString Drive;             // caption of the job's drive row
  std::int32_t FileCount = 0;
  std::int32_t FolderCount = 0;
  std::int32_t FragmentedBefore = 0;
  QString FragmentedAfterText;  // the row's "Fragmented Files" cell as the last report left it
  QImage BeforeMap;             // the map at the end of the analysis (none: left blank)
  QImage AfterMap;              // the map now
};

// The window's caption for JobKind; "Defragmentation Results" for any other kind.
QString DefragResultsTitle(std::uint8_t JobKind);

class Tfrm_DefragResults : public TWBannerDialog {
  Q_OBJECT

 public:
  explicit Tfrm_DefragResults(const TDefragResults& Results, QWidget* Parent = nullptr);

  // "OK": switches the window off for later jobs when the box is ticked.
  void accept() override;

 private:
  QCheckBox* chkNotShow;
};

// The window while its modal run lasts (the slot of ShowModalForm); none otherwise.
extern Tfrm_DefragResults* frm_DefragResults;
