#include "engine/TWunit_Analyzer_Analysis.h"
#include "engine/TWunit_Analyzer_Defragment.h"
#include "engine/TWunit_Analyzer_Optimize.h"
#include "engine/TWunit_Kernel.h"
#include "map/TWunit_MapRefresh.h"

// The work behind each job body. Each stage of the engine fills in its line
// as it lands; an empty hook makes the body end the job without work.
TJobHooks DefaultJobHooks() {
  TJobHooks Hooks;
  Hooks.Analyze = Analyze;
  Hooks.DefragmentPass = DefragmentPass;
  Hooks.OptimizePass = OptimizePass;
  Hooks.RefreshMap = RefreshMap;
  return Hooks;
}
