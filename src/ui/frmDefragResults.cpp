/*
 * Builds the results window shown after a defragmentation or optimisation job. The constructor
 * gives the banner base a caption from DefragResultsTitle, then stacks into its Body the drive's
 * counts and two map blocks, before and after. Each block comes from AddMapBlock: a coloured
 * heading, a fixed-size framed map and a count line. The tick box at the bottom is read only in
 * accept.
 */
#include "ui/frmDefragResults.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "settings/TWunit_OptionsInterface.h"
#include "ui/TWunit_Controls.h"
#include "widgets/TWunit_ClearTypeLabel.h"

Tfrm_DefragResults* frm_DefragResults = nullptr;

namespace {

constexpr QSize MapPanelSize{369, 111};

// A bordered panel holding Map stretched over its inside; blocks stay sharp.
QFrame* MakeMapPanel(QWidget* Owner, const char* ImageName, const QImage& Map) {
  auto* Panel = new QFrame(Owner);
  Panel->setFrameShape(QFrame::Box);
  Panel->setFrameShadow(QFrame::Plain);
  Panel->setLineWidth(1);
  Panel->setFixedSize(MapPanelSize);
  auto* Image = Make<QLabel>(Panel, ImageName);
  // One pixel of border comes off each side: 369x111 leaves 367x109, placed at (1,1).
  const QSize Inside = MapPanelSize - QSize(2, 2);
  Image->setGeometry(QRect(QPoint(1, 1), Inside));
  Image->setAlignment(Qt::AlignCenter);
  // A null map leaves the label empty. Otherwise the image fills the whole inside, and
  // FastTransformation keeps block edges hard.
  if (!Map.isNull())
    Image->setPixmap(QPixmap::fromImage(Map.scaled(Inside, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
  return Panel;
}

// "Drive Before" or "Drive After" in its colour, its map and its count line.
void AddMapBlock(QVBoxLayout* Body, QWidget* Owner, const char* HeadName, const QString& Head,
                 std::uint32_t Color, const char* ImageName, const QImage& Map, const char* CountName,
                 const char* ValueName, const QString& Value) {
  auto* Heading = Make<TWClearTypeLabel>(Owner, HeadName, Head);
  SetBold(Heading);
  SetTextColor(Heading, WinColor(Color));
  Body->addWidget(Heading);
  Body->addWidget(MakeMapPanel(Owner, ImageName, Map), 0, Qt::AlignHCenter);
  AddValueLine(Body, Owner, CountName, "Files Fragmented:", ValueName, Value);
}

}  // namespace

// For example, JobKind 0 or 5 gets the same caption as 1.
QString DefragResultsTitle(std::uint8_t JobKind) {
  switch (JobKind) {
    case 2:
      return "Fast Defragmentation Results";
    case 3:
      return "Optimization Results";
    case 4:
      return "Fast Optimization Results";
    default:
      return "Defragmentation Results";
  }
}

Tfrm_DefragResults::Tfrm_DefragResults(const TDefragResults& Results, QWidget* Parent)
    : TWBannerDialog(DefragResultsTitle(Results.JobKind), {406, 503},
                     {"imgAnalyze", "lblResults", "lblTitle"}, "results.png",
                     DefragResultsTitle(Results.JobKind), "More Information", Parent) {
  setObjectName("frm_DefragResults");

  AddDriveCounts(Body, this, Results.Drive, Results.FileCount, Results.FolderCount);
  Body->addSpacing(12);
  // The before count is formatted here. The after count is the row's cell as text, so a cell such
  // as Unknown shows unchanged.
  AddMapBlock(Body, this, "lblBefore", "Drive Before", 0x0000AE, "imgDiskBefore", Results.BeforeMap,
              "lblFragmentation", "lblValueFragBefore", QString::number(Results.FragmentedBefore));
  Body->addSpacing(8);
  AddMapBlock(Body, this, "lblAfter", "Drive After", 0xCC6600, "imgDiskAfter", Results.AfterMap,
              "lblFragmentationAfter", "lblValueFragAfter", Results.FragmentedAfterText);
  Body->addStretch(1);
  chkNotShow = Make<QCheckBox>(this, "chkNotShow", "Don't show this dialog again.");
  Body->addWidget(chkNotShow);
}

void Tfrm_DefragResults::accept() {
  // The dialog closes either way; an unticked box writes nothing.
  if (chkNotShow->isChecked()) TOptionsInterface().SetShowDefragResults(false);
  TWBannerDialog::accept();
}
