// twdv: the command-line front end. For now it opens a simulated volume and
// prints what the engine reads of it.

#include <cstdio>

#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/sim/TSimVolume.h"

int main() {
  TSimGeometry Geometry;
  Geometry.Letter = 'S';
  TSimVolume Sim(Geometry);
  Sim.AddFile("Documents\\report.txt", 40960, {{20000, 10}});
  TQueueSynchronizer Sync;
  if (!CreateSingletons(&Sim, &Sync)) {
    std::fprintf(stderr, "twdv: cannot start the engine\n");
    return 1;
  }
  int Result = 0;
  if (!Volume->Open(u'S')) {
    std::fprintf(stderr, "twdv: cannot open drive S:\n");
    Result = 1;
  } else {
    std::printf("Drive %s  label \"%s\"  file system %s\n", Volume->RootPath.c_str(),
                Volume->VolumeLabel.c_str(), Volume->FileSystemName.c_str());
    std::printf("Clusters: %u total, %u free, %d bytes each (%u bytes per sector)\n", Volume->TotalClusters,
                Volume->FreeClusters, Volume->BytesPerCluster, Volume->BytesPerSector);
    std::printf("Bytes: %lld total, %lld used, %lld free\n", static_cast<long long>(Volume->TotalBytes),
                static_cast<long long>(Volume->UsedBytes), static_cast<long long>(Volume->FreeBytes));
    std::printf("Disk %u partition %u: start sector %lld, %lld sectors\n", Volume->DeviceNumber,
                Volume->PartitionNumber, static_cast<long long>(Volume->PartitionStartSector),
                static_cast<long long>(Volume->PartitionSectors));
    if (Volume->NotNtfs) {
      std::printf("Not NTFS: the directory walk lists this volume\n");
    } else {
      std::printf("MFT %lld-%lld, zone %lld-%lld, mirror %lld-%lld, %d bytes per record\n",
                  static_cast<long long>(Volume->MftStart), static_cast<long long>(Volume->MftEnd),
                  static_cast<long long>(Volume->MftZoneStart), static_cast<long long>(Volume->MftZoneEnd),
                  static_cast<long long>(Volume->Mft2Start), static_cast<long long>(Volume->Mft2End),
                  Volume->BytesPerFileRecord);
    }
  }
  FreeSingletons();
  return Result;
}
