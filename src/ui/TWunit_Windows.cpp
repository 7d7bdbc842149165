/*
 * Fills the still-empty window hooks with lambdas that build each dialog's input at call time and
 * run it through ShowModalForm. The hooks capture the caller's pointer variable by reference, so
 * that variable must outlive them and be set before any hook runs.
 */
#include "ui/TWunit_Windows.h"

#include <QTreeWidgetItem>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "ui/TWMainWidgets.h"
#include "ui/TWunit_Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmAnalyzeResults.h"
#include "ui/frmDefragResults.h"
#include "ui/frmDiskInformation.h"
#include "ui/frmRecommendations.h"

namespace {

// The job's drive row: its caption and its "Fragmented Files" cell.
QString RowCaption(const Tfrm_Main& Main) {
  // Column 0 holds the drive caption; with no current row both helpers give empty text.
  return Main.CurrentRow ? Main.CurrentRow->text(0) : QString();
}
QString RowFragmented(const Tfrm_Main& Main) {
  return Main.CurrentRow ? Main.CurrentRow->text(Tfrm_Main::ColFragmentedFiles) : QString();
}

}  // namespace

void InstallWindows(TMainWindowServices& Services, Tfrm_Main* const& Main) {
  if (!Services.ShowAnalyzeResults)
    Services.ShowAnalyzeResults = [&Main] {
      ShowModalForm(frm_AnalyzeResults,
                    ReadAnalyzeResults(*Analyzer, *Volume, RowCaption(*Main), RowFragmented(*Main)));
    };
  if (!Services.ShowDefragResults)
    Services.ShowDefragResults = [&Main] {
      TDefragResults Results;
      Results.JobKind = Main->JobKind;
      Results.Drive = RowCaption(*Main);
      Results.FileCount = Analyzer->FileCount;
      Results.FolderCount = Analyzer->FolderCount;
      Results.FragmentedBefore = Main->FragmentedBefore;
      Results.FragmentedAfterText = RowFragmented(*Main);
      // Without a before map the results keep a default-constructed one.
      if (Main->BeforeMap) Results.BeforeMap = *Main->BeforeMap;
      // The after map is the window's current raster, converted when the hook runs.
      Results.AfterMap = TWMapView::ToImage(Main->MapImage());
      ShowModalForm(frm_DefragResults, Results);
    };
  if (!Services.ShowAbout) Services.ShowAbout = [] { ShowModalForm(frm_About); };
  if (!Services.ShowRecommendations)
    Services.ShowRecommendations = [] { ShowModalForm(frm_Recommendations); };
  if (!Services.ShowDriveInformation)
    Services.ShowDriveInformation = [] { ShowModalForm(frm_DiskInformation, *Volume); };
}
