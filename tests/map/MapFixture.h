#pragma once
// Engine singletons over a simulated volume of a chosen geometry, a map raster
// bound to the painter, and helpers that read the colour of a block.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "map/TMapImage.h"
#include "map/TWunit_Painter.h"
#include "testutil/TEngineFixture.h"

// A simulated volume that records its bitmap requests and can act on each.
class TRecordingSim : public TSimVolume {
 public:
  using TSimVolume::TSimVolume;
  struct TRequest {
    std::int64_t Start;
    std::uint32_t OutSize;
  };
  std::vector<TRequest> BitmapRequests;
  std::function<void(std::size_t Count)> AfterBitmapRequest;

  std::uint32_t GetVolumeBitmap(THandle Vol, std::int64_t StartingLcn, void* Out,
                                std::uint32_t OutSize) override {
    BitmapRequests.push_back({StartingLcn, OutSize});
    const std::uint32_t Result = TSimVolume::GetVolumeBitmap(Vol, StartingLcn, Out, OutSize);
    if (AfterBitmapRequest) AfterBitmapRequest(BitmapRequests.size());
    return Result;
  }
};

class TMapFixture : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    ResetMapColors();
  }
  void TearDown() override {
    TEngineFixture::TearDown();
    ResetMapColors();
  }

  // Opens a fresh simulated volume of this geometry as the engine's volume.
  TRecordingSim& UseVolume(const TSimGeometry& Geometry) {
    Volume->Close();
    auto Made = std::make_unique<TRecordingSim>(Geometry);
    TRecordingSim& Ref = *Made;
    Sim = std::move(Made);
    Volume->Control = Sim.get();
    EXPECT_TRUE(Volume->Open(static_cast<char16_t>(Geometry.Letter)));
    return Ref;
  }

  // Binds an image of Width x Height without starting a refresh, and clears the grid.
  void Bind(std::int32_t Width, std::int32_t Height) {
    Image.SetSize(Width, Height);
    Analyzer->Busy = true;
    Painter->SetMapImage(&Image);
    Analyzer->Busy = false;
    Painter->ClearMap();
  }

  std::int32_t Columns() const { return Image.Width() / Painter->BlockSize; }
  // Colour of the middle of the block in Row and Column.
  TColor BlockAt(std::int32_t Row, std::int32_t Column) const {
    return Image.Pixel(Column * 8 + 4, Row * 8 + 4);
  }
  // Colour of the block with index K (row by row).
  TColor BlockIndex(std::int32_t K) const { return BlockAt(K / Columns(), K % Columns()); }

  TMapImage Image;
};

// Builds and frees a chain of (Lcn, Vcn) extents plus terminator.
struct TChain {
  TFileEntry Entry;
  TExtentNode* First = nullptr;
  TChain(const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents, std::int64_t EndVcn,
         std::uint8_t Flags = 0) {
    Entry.Flags = Flags;
    First = MakeChain(Extents, EndVcn, &Entry);
    Entry.Extents = First;
  }
  ~TChain() { FreeChain(First); }
  TChain(const TChain&) = delete;
  TChain& operator=(const TChain&) = delete;
};
