#pragma once
// The window after an analysis: the verdict by the number of fragmented
// files, the drive's counts and the list of fragmented files.

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "ui/TWunit_Banner.h"

class QCheckBox;
class QPlainTextEdit;
class TAnalyzer;
class TVolume;
class TWClearTypeLabel;

// What the window shows, read when the analysis ends.
struct TAnalyzeResults {
  QString Drive;  // caption of the job's drive row, e.g. System (C:)
  std::int32_t FileCount = 0;
  std::int32_t FolderCount = 0;
  std::int32_t FragmentedCount = 0;
  QString FragmentedText;  // the row's "Fragmented Files" cell
  QStringList Paths;       // the fragmented files, sorted
};

// The engine's counters and its list of fragmented files: the MFT scanner's
// on NTFS, the directory walk's otherwise.
TAnalyzeResults ReadAnalyzeResults(const TAnalyzer& Engine, const TVolume& Drive, const QString& DriveCaption,
                                   const QString& FragmentedText);

// The verdict for Fragmented files and its colour.
QString AnalyzeVerdict(std::int32_t Fragmented);
QColor AnalyzeVerdictColor(std::int32_t Fragmented);

class Tfrm_AnalyzeResults : public TWBannerDialog {
  Q_OBJECT

 public:
  explicit Tfrm_AnalyzeResults(const TAnalyzeResults& Results, QWidget* Parent = nullptr);

  // "OK": switches the window off for later analyses when the box is ticked.
  void accept() override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  std::int32_t FragmentedCount;
  TWClearTypeLabel* lblTitle;
  QPlainTextEdit* mmoList;
  QCheckBox* chkNotShow;
};

// The window while its modal run lasts (the slot of ShowModalForm); none otherwise.
extern Tfrm_AnalyzeResults* frm_AnalyzeResults;
