#include "engine/TWunit_Analyzer_Analysis.h"

#include <memory>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_DirWalk.h"
#include "engine/TWunit_Analyzer_MftScanner.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_MapRefresh.h"
#include "platform/TWStrings.h"

void Analyze(TAnalyzer* Engine) {
  Engine->StopFlag = false;
  Engine->Paused = false;
  Engine->Busy = true;
  Engine->ResetCounters();
  // The previous job's lists and items are read by the user-interface thread: drop them there.
  Engine->SyncResetResults();
  Engine->Fire(Engine->OnAnalyzeStart);
  Engine->Busy = true;
  if (Volume) Volume->Reopened = false;
  RefreshMap(Engine);
  // Reading files that deny access needs the backup privilege; here root or
  // the matching capabilities stand for it, checked when the program starts.
  if (Volume && !Volume->NotNtfs) {
    Engine->FragmentedRecords = std::make_unique<TWIntegerList>();
    Engine->FragmentedRecordPaths = std::make_unique<TSortedStringList>();
    ScanMft(Engine);
  } else {
    Engine->FragmentedPaths = std::make_unique<TSortedStringList>();
    const std::string Root = Volume ? Utf16ToUtf8(std::u16string(1, Volume->Letter)) + ":\\" : std::string();
    WalkFolder(Engine, Root);
  }
  if (!Engine->StopFlag) Engine->FireProgress();
  Engine->Fire(Engine->OnAnalyzeDone);
  if (Engine->AnalyzeOnly) EndPass(Engine);
}
