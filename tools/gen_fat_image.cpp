// Makes a seeded FAT test volume in an image file and, on request, a JSON
// manifest of what it holds (every file with its size and checksum, folders,
// and the files and folders that ended up in more than one extent).

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"

namespace {

// Extent count of each entry as the back end reads it from the finished image.
std::size_t ExtentCount(TFatVolume& Volume, const std::string& Path) {
  const auto Chain = Volume.ChainOf(Path);
  // Counts runs of consecutive numbers in the chain: each step that is not +1 starts a new extent.
  // Example: 5, 6, 7, 20, 21 gives 2, and an empty chain gives 0.
  std::size_t Extents = Chain.empty() ? 0 : 1;
  for (std::size_t K = 1; K < Chain.size(); ++K)
    if (Chain[K] != Chain[K - 1] + 1) ++Extents;
  return Extents;
}

}  // namespace

int main(int argc, char** argv) {
  TFatImageOptions Options;
  // 0 is the default; it passes the check below and gives 0 sectors per cluster.
  std::uint32_t ClusterSize = 0;
  std::string Manifest;
  CLI::App App{"Makes a seeded FAT test volume in an image file"};
  App.add_option("--out", Options.Out, "image file to write")->required();
  App.add_option("--seed", Options.Seed, "seed of the layout");
  App.add_option("--size", Options.Size, "image size in bytes");
  App.add_option("--files", Options.Files, "number of files");
  App.add_option("--folders", Options.Folders, "number of folders");
  App.add_option("--fragmented", Options.FragmentedPercent,
                 "percent of the files and folders split into pieces");
  App.add_option("--fat", Options.FatBits, "FAT type: 12, 16 or 32 (default: as mkfs.fat chooses)")
      ->check(CLI::IsMember({0, 12, 16, 32}));
  App.add_option("--cluster-size", ClusterSize, "bytes per cluster (a multiple of 512)");
  App.add_option("--label", Options.Label, "volume label");
  App.add_option("--many-extents", Options.ManyFragmentFiles, "files of hundreds of extents");
  App.add_option("--max-file-size", Options.MaxFileSize, "largest ordinary file, in bytes");
  App.add_option("--manifest", Manifest, "JSON manifest to write");
  // CLI11_PARSE returns from main on --help or on a parse error.
  CLI11_PARSE(App, argc, argv);
  if (ClusterSize % 512 != 0) {
    std::cerr << "gen_fat_image: --cluster-size must be a multiple of 512\n";
    return 1;
  }
  // Example: 4096 bytes gives 8 sectors of 512.
  Options.SectorsPerCluster = static_cast<int>(ClusterSize / 512);
  std::vector<TFatImageEntry> Made;
  std::string Why;
  // On failure, Why holds the reason, which is printed as it is.
  if (!MakeFatImage(Options, Made, Why)) {
    std::cerr << "gen_fat_image: " << Why << "\n";
    return 1;
  }
  // The image is read back, so the manifest reports what the finished volume holds rather than
  // what was planned.
  TFatVolume Volume('Z', Options.Out);
  if (Volume.OpenError()) {
    std::cerr << "gen_fat_image: the image does not read back: " << Volume.OpenErrorText() << "\n";
    return 1;
  }
  nlohmann::json Files = nlohmann::json::array(), Folders = nlohmann::json::array(),
                 Fragmented = nlohmann::json::array(), FragmentedFolders = nlohmann::json::array();
  // Taken over files and folders alike, for the summary line.
  std::size_t MostExtents = 0;
  for (const auto& Entry : Made) {
    const std::size_t Extents = ExtentCount(Volume, Entry.Path);
    MostExtents = std::max(MostExtents, Extents);
    // Folders go into the manifest by path only, while files carry size, checksum and extent
    // count; any entry with more than one extent also goes into its fragmented list.
    if (Entry.Folder) {
      Folders.push_back(Entry.Path);
      if (Extents > 1) FragmentedFolders.push_back(Entry.Path);
    } else {
      Files.push_back(
          {{"path", Entry.Path}, {"size", Entry.Size}, {"checksum", Entry.Checksum}, {"extents", Extents}});
      if (Extents > 1) Fragmented.push_back(Entry.Path);
    }
  }
  // The manifest is optional; the summary line is printed either way.
  if (!Manifest.empty()) {
    nlohmann::json J;
    J["file_system"] = Volume.Geometry().FileSystemName();
    J["bytes_per_cluster"] = Volume.Geometry().BytesPerCluster;
    J["clusters"] = Volume.Geometry().ClusterCount;
    J["files"] = Files;
    J["folders"] = Folders;
    J["fragmented"] = Fragmented;
    J["fragmented_folders"] = FragmentedFolders;
    std::ofstream Out(Manifest);
    // dump(1) indents by one space per level.
    Out << J.dump(1) << "\n";
    // The stream state also reflects a file that could not be opened.
    if (!Out) {
      std::cerr << "gen_fat_image: cannot write " << Manifest << "\n";
      return 1;
    }
  }
  std::cout << Options.Out << ": " << Volume.Geometry().FileSystemName() << ", " << Files.size() << " files, "
            << Folders.size() << " folders, " << Fragmented.size() << " fragmented files, "
            << FragmentedFolders.size() << " fragmented folders, at most " << MostExtents << " extents\n";
  return 0;
}
