#pragma once
// The analysis pass: redraws the map from the volume, lists the volume with
// the MFT scanner (NTFS) or the directory walk (other file systems), and
// leaves the counts and lists behind for the user interface and the passes.

class TAnalyzer;

// The analysis driver: the whole analysis job, and the first step of the
// defragment and optimise jobs. An analysis-only job ends here.
void Analyze(TAnalyzer* Engine);
