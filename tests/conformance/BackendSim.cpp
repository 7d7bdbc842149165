/*
 * Builds a simulated 4096-cluster volume holding the conformance layout from extent lists alone.
 * ReadContent stays unset, so the suite skips its data checks here. frag.bin gets three extents,
 * at 200, 300 and 250, that are not adjacent.
 */
#include "conformance/TConformanceBackend.h"
#include "platform/sim/TSimVolume.h"

namespace {

TConformanceVolume MakeSim() {
  TSimGeometry Geometry;
  Geometry.Letter = 'T';
  Geometry.TotalClusters = 4096;
  Geometry.MftStartLcn = 16;
  Geometry.MftZoneStart = 16;
  Geometry.MftZoneEnd = 64;
  auto Sim = std::make_unique<TSimVolume>(Geometry);
  // Clusters 0 to 63 are marked used, covering the MFT zone from 16 up to 64.
  Sim->MarkUsed(0, 64);  // boot area and the MFT
  Sim->AddFolder("Docs");
  Sim->AddFile("Docs\\a.txt", 10000, {{100, 3}});
  Sim->AddFile("Docs\\Sub\\deep.dat", 12000, {{110, 3}});
  Sim->AddFile("frag.bin", 40000, {{200, 4}, {300, 4}, {250, 2}});
  Sim->AddFile("empty.txt", 0, {});
  Sim->AddFile("A long file name.txt", 100, {{120, 1}});
  TConformanceVolume Volume;
  Volume.Letter = 'T';
  Volume.Ntfs = true;
  Volume.FileSystemName = "NTFS";
  Volume.Control = std::move(Sim);
  return Volume;
}

const bool Registered = RegisterConformanceBackend("sim", MakeSim);

}  // namespace
