#pragma once
// Extent retrieval and the two fragmentation tests. FreeChain and ChainLength
// live with the record types in TWunit_Headers.

#include <string>

#include "engine/TWunit_Headers.h"
#include "platform/IVolumeControl.h"

class TAnalyzer;

// Opens a file or folder for the retrieval request without locking it for
// others: first for attributes only, then with backup semantics (folders,
// files that deny other access). INVALID_HANDLE_VALUE when neither form opens.
// The first form uses the global Volume's back end.
THandle OpenForRetrieval(const std::string& Path);
THandle OpenForRetrieval(IVolumeControl* Control, const std::string& Path);

// Builds the extent chain of the file named by Entry->Path, stores it in
// Entry->Extents (freeing the chain that was there) and returns it; nil when
// the file cannot be opened, the request fails or StopFlag is raised. On
// success the file's handle stays open in Engine->CurrentFileHandle for the
// mover; a caller that moves nothing closes it.
TExtentNode* RetrieveExtents(TAnalyzer* Engine, TFileEntry* Entry);
// The same retrieval, carried out even while StopFlag is raised: a pass reads
// a file again after its moves, also when a stop cut them short.
TExtentNode* RetrieveExtentsAfterMoves(TAnalyzer* Engine, TFileEntry* Entry);

// The MFT scanner's test: every allocated extent after the first must start
// where the allocated extent before it (bridging one hole) ends. A leading
// unallocated extent counts as a break.
bool ChainIsFragmented(const TExtentNode* First);

// The directory walk's test: the same rule, but a leading unallocated extent
// is no break. An extent at cluster 0 (a FAT volume's first data cluster) is
// allocated. Stops (answering false) once Engine->StopFlag is set.
bool WalkChainIsFragmented(TAnalyzer* Engine, const TExtentNode* First);
// The walk's test to its end, whatever StopFlag says.
bool WalkChainIsFragmented(const TExtentNode* First);
