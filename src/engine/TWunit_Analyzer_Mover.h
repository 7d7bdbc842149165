#pragma once
// The cluster mover: one move request per virtual-cluster range, opening a file
// for its moves, marking files that cannot be opened or moved as locked, and
// the fill that packs a file's extents into the largest free runs. The drive
// map is kept in step with every move. Worker thread only.

#include <cstdint>

#include "engine/TWunit_Headers.h"
#include "platform/IVolumeControl.h"

class TAnalyzer;

// Largest request of the extent-by-extent shapes, in clusters.
constexpr std::int64_t MoveStepClusters = 16;

// Sends one move request for Count clusters of the open File from virtual
// cluster Vcn to logical cluster Lcn; true when the volume reports success.
// Every failure is alike (no retry); an error raised by the call is false too.
// Each request carried out counts in Engine->MovesDone.
bool MoveClusters(TAnalyzer* Engine, THandle File, std::int64_t Vcn, std::int64_t Lcn, std::uint32_t Count);

// Opens the entry's file for moving (handle in Engine->CurrentFileHandle) and
// returns the first node of its extent chain, retrieving the chain when the
// entry has none; every node of the chain is owned by the entry. A file with a
// chain that cannot be opened is marked locked (Flags exactly efLocked) and its chain
// painted; the result is then nil. Whenever the result is nil no handle is left open.
TExtentNode* PrepareMove(TAnalyzer* Engine, TFileEntry* Entry);

// Paints every allocated extent of the chain in its owner's colour, one by
// one: unlike PaintChain, a chain that begins with a hole (a sparse file) is
// painted too.
void PaintEachExtent(TExtentNode* First);

// Closes Engine->CurrentFileHandle (when open) and sets it to nil.
void CloseMoveHandle(TAnalyzer* Engine);

// Moves the entry's extents, in requests of at most 16 clusters, into the
// largest free runs that the free-space search offers, continuing a run found
// before while it lasts. Extents not shorter than the run on offer stay where
// they are. True when the file was processed to its end (or a stop request
// ended it early); false when it could not be opened or a request was refused
// (Flags then efLocked).
bool FillFreeRuns(TAnalyzer* Engine, TFileEntry* Entry);
