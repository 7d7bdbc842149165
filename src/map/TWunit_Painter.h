#pragma once
// The drive-map painter: draws extents of the volume as coloured blocks of a
// grid on the map raster. The engine calls the drawing operations on its
// worker thread; each stores its arguments and hands the drawing to the
// user-interface thread, waiting until it has run.

#include <cstdint>

#include "engine/TWunit_Headers.h"
#include "map/TMapImage.h"
#include "settings/TWunit_OptionsInterface.h"

// The seven state colours of the map (Windows colour values), set by the main
// window from the settings.
extern TColor FreeColor;
extern TColor FileColor;
extern TColor DirectoryColor;
extern TColor FragmentedColor;
extern TColor MovedColor;
extern TColor LockedColor;
extern TColor MftColor;

// The seven colours as they are now, and setting all seven at once.
TMapColors CurrentMapColors();
void SetMapColors(const TMapColors& Colors);
// Back to the settings' defaults (DefaultMapColors).
void ResetMapColors();
// From the [Interface] colour keys of config.ini.
void LoadMapColors();

class TPainter {
 public:
  TPainter();
  ~TPainter() = default;
  TPainter(const TPainter&) = delete;
  TPainter& operator=(const TPainter&) = delete;

  TMapImage* MapImage = nullptr;
  std::int32_t ClustersPerBlock = 0;
  std::int32_t ClustersPerRow = 0;
  TExtentNode* PendingNode = nullptr;
  std::int64_t PendingCluster = 0;
  TColor PendingColor = 0;
  std::int32_t BlockSize = 0;

  // --- user-interface thread ---
  // Binds the raster (pen silver) and recomputes the geometry.
  void SetMapImage(TMapImage* Image);
  // Recomputes the geometry from the raster and the volume; outside a job it
  // also stops a running refresh and starts a new one once the engine's
  // thread has ended.
  void UpdateGeometry();

  // --- worker thread (each drawing is handed over; the caller waits; blocks
  // and chains of an analysis are queued and handed over in batches) ---
  void ClearMap();
  void PaintBlock(TColor Color, std::int64_t Cluster);
  void PaintExtent(TExtentNode* Node);
  void PaintChain(TExtentNode* First);
  void FrameExtent(TExtentNode* Node, TColor Color);
  void FrameChain(TExtentNode* First, TColor Color);

  // The colour of an extent from its owner's flags.
  static TColor StateColor(const TExtentNode* Node);
  // Column and row of the block that shows Cluster (geometry must be set).
  std::int64_t BlockRow(std::int64_t Cluster) const;
  std::int64_t BlockColumn(std::int64_t Cluster) const;

 private:
  bool CanDraw() const { return MapImage && ClustersPerBlock > 0 && BlockSize > 0; }
  bool Drawable(const TExtentNode* Node) const { return Node && CanDraw() && Node->Lcn >= 0; }
  // Drawing routines, run on the user-interface thread.
  void DrawClearMap();
  void DrawBlock(TColor Color, std::int64_t Cluster);
  void DrawBlockOutline(std::int64_t Cluster);
  void FillExtent(const TExtentNode* Node);
  void FillRun(std::int64_t Lcn, std::int64_t Length, TColor Color);
  void OutlineExtent(const TExtentNode* Node, TColor Color);
  // Rows of blocks that lie at least partly on the raster.
  std::int64_t VisibleRows() const;
};
