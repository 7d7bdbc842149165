#pragma once
// The large NTFS image the benchmarks share: Count empty files in folders of
// 1,000, built once and kept as /tmp/twdv-bench-ntfs-<Count>.img.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/ntfs/TNtfsImageWriter.h"

inline std::string BenchNtfsImage(std::int64_t Count) {
  const std::string File = "/tmp/twdv-bench-ntfs-" + std::to_string(Count) + ".img";
  if (!std::filesystem::exists(File)) {
    const std::string Building = File + ".building";
    // Room for the MFT (1 KiB a record), the folders' indexes and some slack.
    TNtfsImageWriter::Format(Building, static_cast<std::uint64_t>(Count) * 3072 + (256ull << 20), 4096,
                             "BENCH");
    TNtfsImageWriter Writer(Building);
    for (std::int64_t K = 0; K < Count; ++K) {
      std::string Folder = "d";
      Folder += std::to_string(K / 1000);
      if (K % 1000 == 0) Writer.MakeFolder(Folder);
      std::string Name = Folder;
      Name += "\\f";
      Name += std::to_string(K);
      Name += ".txt";
      Writer.MakeFile(Name);
    }
    Writer.Close();
    std::filesystem::rename(Building, File);
  }
  return File;
}
