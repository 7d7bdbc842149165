/*
 * Collects analysis counts and fragmented paths into TAnalyzeResults and shows them in a banner
 * dialog. The banner title starts as the constructor's text and is replaced on every show by a
 * verdict and colour chosen from the fragmented-file count; OK stores the don't-show choice before
 * closing.
 */
#include "ui/frmAnalyzeResults.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Volume.h"
#include "settings/TWunit_OptionsInterface.h"
#include "ui/TWunit_Controls.h"
#include "widgets/TWunit_ClearTypeLabel.h"

Tfrm_AnalyzeResults* frm_AnalyzeResults = nullptr;

namespace {

QStringList Lines(const TSortedStringList* List) {
  QStringList Out;
  // A missing list gives an empty result rather than failing.
  if (List == nullptr) return Out;
  Out.reserve(static_cast<qsizetype>(List->Count()));
  for (const std::string& Path : *List) Out.append(QString::fromStdString(Path));
  return Out;
}

}  // namespace

TAnalyzeResults ReadAnalyzeResults(const TAnalyzer& Engine, const TVolume& Drive, const QString& DriveCaption,
                                   const QString& FragmentedText) {
  TAnalyzeResults Results;
  Results.Drive = DriveCaption;
  Results.FileCount = Engine.FileCount;
  Results.FolderCount = Engine.FolderCount;
  Results.FragmentedCount = Engine.FragmentedCount;
  Results.FragmentedText = FragmentedText;
  // Which list is read depends on the drive's NotNtfs flag: FragmentedPaths when it is set,
  // FragmentedRecordPaths otherwise.
  Results.Paths = Lines(Drive.NotNtfs ? Engine.FragmentedPaths.get() : Engine.FragmentedRecordPaths.get());
  return Results;
}

QString AnalyzeVerdict(std::int32_t Fragmented) {
  if (Fragmented < 400) return QString::fromUtf8("It\u00B4s not necessary to defrag the disk");
  // Bands: below 400 no defrag, 400 to 2500 inclusive defrag, above that optimization; e.g. 2500
  // gives the middle text and 2501 the last.
  if (Fragmented <= 2500) return "Defragmentation Recommended";
  return "Optimization Recommended";
}

QColor AnalyzeVerdictColor(std::int32_t Fragmented) {
  if (Fragmented < 400) return WinColor(0x008000);
  // Same bands as AnalyzeVerdict; the middle colour has the same value as BannerBlue.
  if (Fragmented <= 2500) return WinColor(0xCC6600);
  return WinColor(0x0000FF);
}

Tfrm_AnalyzeResults::Tfrm_AnalyzeResults(const TAnalyzeResults& Results, QWidget* Parent)
    : TWBannerDialog("Analyze Results", {528, 554}, {"imgCondition", "lblAnalyzeResults", "lblTitle"},
                     "condition.png", "Analyze Results", "Defrag Disk", Parent),
      FragmentedCount(Results.FragmentedCount) {
  setObjectName("frm_AnalyzeResults");
  // lblTitle aliases the banner's title line; showEvent overwrites its text and colour.
  lblTitle = TitleLine;

  auto* lblFilesList = Make<TWClearTypeLabel>(this, "lblFilesList", "Files Fragmented:");
  SetBold(lblFilesList);

  mmoList = Make<QPlainTextEdit>(this, "mmoList");
  mmoList->setReadOnly(true);
  mmoList->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // One path per line; with no wrapping and both scroll bars always on, long paths stay on one
  // line.
  mmoList->setPlainText(Results.Paths.join('\n'));

  chkNotShow = Make<QCheckBox>(this, "chkNotShow", "Don't show this dialog again.");

  AddDriveCounts(Body, this, Results.Drive, Results.FileCount, Results.FolderCount);
  Body->addSpacing(12);
  Body->addWidget(lblFilesList);
  Body->addWidget(mmoList, 1);
  AddValueLine(Body, this, "lblFragmentation", "Total Fragmented:", "lblValueFrag", Results.FragmentedText);
  Body->addSpacing(8);
  Body->addWidget(chkNotShow);
}

void Tfrm_AnalyzeResults::showEvent(QShowEvent* Event) {
  lblTitle->setText(AnalyzeVerdict(FragmentedCount));
  SetTextColor(lblTitle, AnalyzeVerdictColor(FragmentedCount));
  TWBannerDialog::showEvent(Event);
}

void Tfrm_AnalyzeResults::accept() {
  // Only OK saves the choice; closing with Escape goes through reject and leaves the option as it
  // was.
  if (chkNotShow->isChecked()) TOptionsInterface().SetShowAnalyzeResults(false);
  TWBannerDialog::accept();
}
