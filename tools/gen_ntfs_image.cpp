// Makes a seeded NTFS test volume in an image file and, on request, a JSON
// manifest of what it holds (counts, fragmented files and folders, files with
// attribute lists, sparse files, short names, named streams).

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/ntfs/TNtfsGenerator.h"

int main(int argc, char** argv) {
  TNtfsGenOptions Options;
  std::string Manifest;
  CLI::App App{"Makes a seeded NTFS test volume in an image file"};
  App.add_option("--out", Options.Out, "image file to write")->required();
  App.add_option("--seed", Options.Seed, "seed of the layout");
  App.add_option("--size", Options.Size, "image size in bytes");
  App.add_option("--files", Options.Files, "number of files");
  App.add_option("--folders", Options.Folders, "number of folders");
  App.add_option("--fragmented", Options.FragmentedPercent,
                 "percent of the files with data written in pieces");
  // Here the cluster size goes to the options in bytes, with no check of its own.
  App.add_option("--cluster-size", Options.ClusterSize, "bytes per cluster");
  App.add_option("--label", Options.Label, "volume label");
  App.add_option("--many-extents", Options.ManyExtentFiles, "files of more than 255 extents");
  App.add_option("--large-folders", Options.LargeFolders, "folders of many entries filled in turns");
  App.add_option("--large-folder-entries", Options.LargeFolderEntries, "entries of each large folder");
  App.add_option("--max-file-clusters", Options.MaxFileClusters, "largest ordinary file, in clusters");
  App.add_option("--manifest", Manifest, "JSON manifest to write");
  CLI11_PARSE(App, argc, argv);
  // Every failure, in generation or in writing the manifest, ends in the single catch below with
  // exit code 1.
  try {
    const TNtfsGenResult Result = GenerateNtfsImage(Options);
    // The manifest is built whether or not it is written; Files and Folders hold counts, while
    // Fragmented, FragmentedFolders and AttributeLists are lists.
    nlohmann::json J;
    J["files"] = Result.Files;
    J["folders"] = Result.Folders;
    J["fragmented"] = Result.Fragmented;
    J["fragmented_folders"] = Result.FragmentedFolders;
    J["attribute_lists"] = Result.AttributeLists;
    J["sparse"] = Result.Sparse;
    J["short_names"] = Result.ShortNames;
    J["streams"] = Result.Streams;
    if (!Manifest.empty()) {
      std::ofstream Out(Manifest);
      Out << J.dump(1) << "\n";
      // A stream that failed to open or to write becomes an exception, caught below.
      if (!Out) throw std::runtime_error("cannot write " + Manifest);
    }
    // The summary leaves out the sparse files, short names and streams, which only the manifest
    // reports.
    std::cout << Options.Out << ": " << Result.Files << " files, " << Result.Folders << " folders, "
              << Result.Fragmented.size() << " fragmented files, " << Result.FragmentedFolders.size()
              << " fragmented folders, " << Result.AttributeLists.size() << " with attribute lists\n";
  } catch (const std::exception& E) {
    std::cerr << "gen_ntfs_image: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
