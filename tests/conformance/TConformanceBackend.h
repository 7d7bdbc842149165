#pragma once
// The conformance suite asks every back end the same questions on a small
// fresh volume. Each back end registers a factory that builds this layout
// (paths relative to the root, case as written):
//
//   Docs\                      folder
//   Docs\a.txt                 10000 bytes, one extent
//   Docs\Sub\                  folder
//   Docs\Sub\deep.dat          at least 3 clusters, one extent
//   frag.bin                   at least 8 clusters in at least 2 extents that are not adjacent
//   empty.txt                  0 bytes
//   A long file name.txt       100 bytes
//
// and leaves at least 256 free clusters, some of them in one run of 64 or more.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/IVolumeControl.h"

struct TConformanceVolume {
  std::unique_ptr<IVolumeControl> Control;
  char Letter = 'T';
  bool Ntfs = false;
  std::string FileSystemName;  // as GetVolumeInformation must answer
  // Reads a file's bytes through a peer tool or the back end's own reader,
  // to show that moves keep data intact; empty when the back end holds no data.
  std::function<std::string(const std::string& RelativePath)> ReadContent;
  // Whatever must outlive the control (temporary folder, image file).
  std::shared_ptr<void> Keep;
};

using TBackendFactory = std::function<TConformanceVolume()>;

// Registers a factory under Name; call it from a static initialiser in a
// file of this suite (BackendSim.cpp shows how).
bool RegisterConformanceBackend(const std::string& Name, TBackendFactory Factory);
std::vector<std::string> ConformanceBackendNames();
TConformanceVolume MakeConformanceVolume(const std::string& Name);
