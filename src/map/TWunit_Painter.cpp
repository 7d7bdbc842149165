#include "map/TWunit_Painter.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TWThreads.h"

TColor FreeColor = DefaultMapColors.FreeColor;
TColor FileColor = DefaultMapColors.FileColor;
TColor DirectoryColor = DefaultMapColors.DirectoryColor;
TColor FragmentedColor = DefaultMapColors.FragmentedColor;
TColor MovedColor = DefaultMapColors.MovedColor;
TColor LockedColor = DefaultMapColors.LockedColor;
TColor MftColor = DefaultMapColors.MftColor;

TMapColors CurrentMapColors() {
  return {FreeColor, FileColor, DirectoryColor, FragmentedColor, MovedColor, LockedColor, MftColor};
}

void SetMapColors(const TMapColors& Colors) {
  FreeColor = Colors.FreeColor;
  FileColor = Colors.FileColor;
  DirectoryColor = Colors.DirectoryColor;
  FragmentedColor = Colors.FragmentedColor;
  MovedColor = Colors.MovedColor;
  LockedColor = Colors.LockedColor;
  MftColor = Colors.MftColor;
}

void ResetMapColors() {
  SetMapColors(DefaultMapColors);
}

void LoadMapColors() {
  const TOptionsInterface Options;
  SetMapColors(Options.GetMapColors());
}

namespace {
bool StopRequested() {
  return Analyzer && Analyzer->StopFlag;
}

std::int32_t Clamp32(std::int64_t Value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Value, INT32_MIN, INT32_MAX));
}

// Puts the canvas back to its resting state (solid brush, silver pen) after an
// outline, also when the outline was cut short by an error.
struct TOutlineState {
  TMapImage& Image;
  TOutlineState(TMapImage& Image, TColor Pen) : Image(Image) {
    Image.BrushStyle = TBrushStyle::bsClear;
    Image.PenColor = Pen;
  }
  ~TOutlineState() {
    Image.BrushStyle = TBrushStyle::bsSolid;
    Image.PenColor = clSilver;
  }
};
}  // namespace

TPainter::TPainter() : BlockSize(8) {}

TColor TPainter::StateColor(const TExtentNode* Node) {
  if (!Node || !Node->Owner) return FileColor;
  const std::uint8_t Flags = Node->Owner->Flags;
  if (Flags & efFragmented) return FragmentedColor;
  if (Flags & efLocked) return LockedColor;
  if (Flags & efDirectory) return DirectoryColor;
  if (Flags & efMoving) return FreeColor;
  if (Flags & efMoved) return MovedColor;
  return FileColor;
}

std::int64_t TPainter::BlockRow(std::int64_t Cluster) const {
  return Cluster / ClustersPerRow;
}

std::int64_t TPainter::BlockColumn(std::int64_t Cluster) const {
  return (Cluster - BlockRow(Cluster) * ClustersPerRow) / ClustersPerBlock;
}

std::int64_t TPainter::VisibleRows() const {
  // A row whose top line lies on the raster still shows (its border line).
  return (static_cast<std::int64_t>(MapImage->Height()) + BlockSize - 1) / BlockSize;
}

// ------------------------------------------------------------ user interface

void TPainter::SetMapImage(TMapImage* Image) {
  MapImage = Image;
  if (MapImage) MapImage->PenColor = clSilver;
  UpdateGeometry();
}

void TPainter::UpdateGeometry() {
  if (!MapImage || BlockSize == 0) return;
  const std::int64_t Columns = MapImage->Width() / BlockSize;
  const std::int64_t Rows = MapImage->Height() / BlockSize;
  const std::int64_t Blocks = Columns * Rows;
  if (Blocks <= 0) return;
  if (Analyzer && !Analyzer->Busy) Analyzer->StopFlag = true;
  const std::int64_t Total = Volume ? Volume->TotalClusters : 0;
  // Both fields are 32-bit; a one-block map of a huge volume saturates rather than wraps.
  ClustersPerBlock = Clamp32(std::max<std::int64_t>(Total / Blocks, 1));
  ClustersPerRow = Clamp32(Columns * ClustersPerBlock);
  if (!Analyzer || Analyzer->Busy) return;
  // The helper waits for the engine's thread (a refresh just told to stop, or
  // a job ending) and then starts the refresh; its handle is dropped at once.
  TThreadHandle Helper = TThread::Create([] {
    if (TThreadHandle Previous = CurrentThreadHandle()) Previous->WaitFor();
    StartRefreshMap();
    return 0;
  });
  if (Helper) {
    Helper->SetAffinityAll();
    Helper->SetPriority(WorkerPriority.load());
  }
}

// ------------------------------------------------------------ worker thread

void TPainter::ClearMap() {
  if (!MapImage) return;
  Synchronize([this] { DrawClearMap(); });
}

void TPainter::PaintBlock(TColor Color, std::int64_t Cluster) {
  if (!CanDraw()) return;
  PendingColor = Color;
  PendingCluster = Cluster;
  SynchronizeQueued([this, Color, Cluster] { DrawBlock(Color, Cluster); });
}

void TPainter::PaintExtent(TExtentNode* Node) {
  if (!Drawable(Node)) return;
  PendingNode = Node;
  Synchronize([this] { FillExtent(PendingNode); });
}

void TPainter::PaintChain(TExtentNode* First) {
  if (!Drawable(First)) return;
  PendingNode = First;
  // The chain is freed once this returns: its extents travel as copies, each
  // with its colour. The stop flag is written only by the user-interface
  // thread, which cannot write it while it draws: it is read here once.
  struct TRun {
    std::int64_t Lcn, Length;
    TColor Color;
  };
  std::vector<TRun> Runs;
  for (const TExtentNode* Node = First; Node && !StopRequested(); Node = Node->Next)
    if (Node->Lcn >= 0 && Node->Next)
      Runs.push_back({Node->Lcn, Node->Next->Vcn - Node->Vcn, StateColor(Node)});
  SynchronizeQueued([this, Runs = std::move(Runs)] {
    for (const TRun& Run : Runs) FillRun(Run.Lcn, Run.Length, Run.Color);
  });
}

void TPainter::FrameExtent(TExtentNode* Node, TColor Color) {
  if (!Drawable(Node)) return;
  PendingNode = Node;
  PendingColor = Color;
  Synchronize([this] { OutlineExtent(PendingNode, PendingColor); });
}

void TPainter::FrameChain(TExtentNode* First, TColor Color) {
  if (!Drawable(First)) return;
  PendingNode = First;
  PendingColor = Color;
  Synchronize([this] {
    // An error stops the outlining of this chain and goes no further.
    try {
      for (const TExtentNode* Node = PendingNode; Node && !StopRequested(); Node = Node->Next)
        OutlineExtent(Node, PendingColor);
    } catch (...) {
    }
  });
}

// ------------------------------------------------------------ drawing

void TPainter::DrawClearMap() {
  if (!MapImage) return;
  const std::int32_t Width = MapImage->Width(), Height = MapImage->Height();
  TMapImage Grid(Width, Height);
  Grid.PenColor = clSilver;
  Grid.BrushColor = clWhite;
  Grid.Rectangle(0, 0, Width, Height);
  if (BlockSize > 0) {
    for (std::int32_t C = 0; C < Width / BlockSize; ++C) {
      for (std::int32_t R = 0; R < Height / BlockSize; ++R) {
        const std::int32_t X = C * BlockSize, Y = R * BlockSize;
        Grid.FillRect(X + 2, Y + 2, X + 2 + BlockSize - 4, Y + 2 + BlockSize - 4);
        Grid.MoveTo(X, Y);
        Grid.LineTo(X + BlockSize, Y);
        Grid.MoveTo(X, Y);
        Grid.LineTo(X, Y + BlockSize);
      }
    }
  }
  MapImage->Draw(0, 0, Grid);
}

void TPainter::DrawBlockOutline(std::int64_t Cluster) {
  const std::int64_t Row = BlockRow(Cluster), Column = BlockColumn(Cluster);
  const std::int64_t X = Column * BlockSize, Y = Row * BlockSize;
  // Blocks wholly off the raster are skipped (the remainder below the last row).
  if (X >= MapImage->Width() || Y >= MapImage->Height() || X + BlockSize + 1 <= 0 || Y + BlockSize + 1 <= 0)
    return;
  MapImage->Rectangle(Clamp32(X), Clamp32(Y), Clamp32(X + BlockSize + 1), Clamp32(Y + BlockSize + 1));
}

void TPainter::DrawBlock(TColor Color, std::int64_t Cluster) {
  if (!CanDraw()) return;
  MapImage->BrushColor = Color;
  DrawBlockOutline(Cluster);
}

void TPainter::FillExtent(const TExtentNode* Node) {
  if (Node->Lcn < 0 || !Node->Next) return;
  FillRun(Node->Lcn, Node->Next->Vcn - Node->Vcn, StateColor(Node));
}

void TPainter::FillRun(std::int64_t Lcn, std::int64_t Length, TColor Color) {
  if (!CanDraw()) return;
  // Extents shorter than a hundredth of a block are not drawn.
  if (Length < ClustersPerBlock / 100) return;
  const std::int64_t LastRow = VisibleRows();
  std::int64_t X = Lcn;
  do {
    DrawBlock(Color, X);
    Length -= ClustersPerBlock;
    X += ClustersPerBlock;
    // Past the last visible row nothing more shows; a bad length cannot spin.
  } while (Length > 0 && BlockRow(X) < LastRow);
}

void TPainter::OutlineExtent(const TExtentNode* Node, TColor Color) {
  if (!CanDraw() || !Node->Next || Node->Lcn < 0) return;
  TOutlineState Outline(*MapImage, Color);
  std::int64_t Length = Node->Next->Vcn - Node->Vcn;
  const std::int64_t Total = Volume ? Volume->TotalClusters : 0;
  if (Length > Total) return;
  const std::int64_t LastRow = VisibleRows();
  std::int64_t X = Node->Lcn;
  do {
    DrawBlockOutline(X);
    Length -= ClustersPerBlock;
    X += ClustersPerBlock;
  } while (Length > 0 && BlockRow(X) < LastRow);
}
