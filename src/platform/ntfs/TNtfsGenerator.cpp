/*
 * Formats an image, mounts it with TNtfsImageWriter and fills it from a layout drawn by one
 * mt19937_64 seeded with Options.Seed, so each draw happens in a fixed order. Folders come first,
 * then files, whose fragmented ones are created empty and appended to in turns afterwards, then
 * large folders and many-extent files. Only after every write are runlists and attribute lists
 * read back to sort the paths into the result, and the image is unmounted before returning.
 */
#include "platform/ntfs/TNtfsGenerator.h"

#include <algorithm>
#include <random>

#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsRuns.h"

namespace {

// Fast deterministic filler: content differs per file and per seed.
std::string Content(std::uint64_t Seed, std::uint64_t Index, std::size_t Size) {
  std::string Bytes(Size, '\0');
  // The seed and the file index both feed the starting state; each 8 bytes of output take one
  // xorshift step, and a last partial word uses its low bytes.
  std::uint64_t X = (Seed * 0x9E3779B97F4A7C15ull) ^ (Index + 1) * 0xBF58476D1CE4E5B9ull;
  for (std::size_t K = 0; K < Size; K += 8) {
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    for (std::size_t B = 0; B < 8 && K + B < Size; ++B) Bytes[K + B] = static_cast<char>(X >> (8 * B));
  }
  return Bytes;
}

std::string LongName(std::mt19937_64& Rng, int Index) {
  static const char* Words[] = {"Quarterly", "report", "draft",  "holiday", "photos", "archive", "final",
                                "version",   "notes",  "budget", "meeting", "scan",   "copy",    "backup"};
  std::string Name;
  // Between 6 and 13 words, then the index.
  const int Count = 6 + static_cast<int>(Rng() % 8);
  for (int K = 0; K < Count; ++K) Name += std::string(K ? " " : "") + Words[Rng() % std::size(Words)];
  return Name + " " + std::to_string(Index);
}

}  // namespace

bool RunsAreFragmented(const std::vector<TNtfsRun>& Runs) {
  // After a hole the next allocated extent must start where the allocated
  // extent before the hole ends, as the engine judges it.
  std::int64_t ExpectedNext = -1;
  // Holes (negative Lcn) are skipped without resetting ExpectedNext: 4 clusters at 100, a hole,
  // then an extent at 104 follow on, while one at 110 would be fragmented.
  for (const TNtfsRun& R : Runs) {
    if (R.Lcn < 0) continue;
    if (ExpectedNext >= 0 && R.Lcn != ExpectedNext) return true;
    ExpectedNext = R.Lcn + R.Length;
  }
  return false;
}

TNtfsGenResult GenerateNtfsImage(const TNtfsGenOptions& Options) {
  TNtfsImageWriter::Format(Options.Out, Options.Size, Options.ClusterSize, Options.Label);
  TNtfsImageWriter Writer(Options.Out);
  std::mt19937_64 Rng(Options.Seed);
  TNtfsGenResult Result;
  const std::size_t Cluster = Options.ClusterSize;

  // Folders, several levels deep; every seventh has a long name, every fifth a short name.
  std::vector<std::string> Folders{""};
  for (int K = 0; K < Options.Folders; ++K) {
    std::string Parent;
    // Up to four draws for a parent path under 120 characters; if all four fail, the folder goes
    // in the root.
    for (int Try = 0; Try < 4; ++Try) {
      Parent = Folders[Rng() % Folders.size()];
      if (Parent.size() < 120) break;
      Parent.clear();
    }
    const bool Long = K % 7 == 3;
    const std::string Name = Long ? LongName(Rng, K) : "Folder" + std::to_string(K);
    const std::string Path = Parent.empty() ? Name : Parent + "\\" + Name;
    Writer.MakeFolder(Path);
    Folders.push_back(Path);
    Result.FolderPaths.push_back(Path);
    // Both tests hold for K = 3, 38, 73 and so on.
    if (Long && K % 5 == 3) {
      char Short[16];
      std::snprintf(Short, sizeof Short, "FLD%05d", K);
      Writer.SetShortName(Path, Short);
      Result.ShortNames.push_back(Path);
    }
  }
  Result.Folders = Options.Folders;

  // Files: the kind of each drawn from the random seed; fragmented ones are written
  // in pieces, round-robin, after the others.
  struct TPlanned {
    std::string Path;
    std::string Bytes;
    int Pieces = 1;
  };
  std::vector<TPlanned> Pieced;
  for (int K = 0; K < Options.Files; ++K) {
    const std::string& Folder = Folders[Rng() % Folders.size()];
    const bool Long = K % 11 == 5;
    std::string Name = Long ? LongName(Rng, K) + ".txt" : "file" + std::to_string(K) + ".dat";
    std::string Path = Folder.empty() ? Name : Folder + "\\" + Name;
    // A path over 240 characters puts the file in the root instead.
    if (Path.size() > 240) Path = Name;
    const unsigned Kind = static_cast<unsigned>(Rng() % 100);
    std::size_t Size = 0;
    // Kinds 0-4 are empty, 5-29 resident, the rest cluster-sized: with 4096-byte clusters and a
    // draw of 3, the size is 12288 less up to 4095, so 8193 to 12288 bytes.
    if (Kind < 5) {
      Size = 0;  // empty
    } else if (Kind < 30) {
      Size = 1 + Rng() % 600;  // resident
    } else {
      Size = Cluster * (1 + Rng() % Options.MaxFileClusters) - Rng() % Cluster;
    }
    const std::string Bytes = Content(Options.Seed, static_cast<std::uint64_t>(K), Size);
    // Only files of more than two clusters are fragmented; they are created empty here and filled
    // by the rounds below.
    const bool Fragment = Size > 2 * Cluster && static_cast<int>(Rng() % 100) < Options.FragmentedPercent;
    Writer.MakeFile(Path, Fragment ? "" : Bytes);
    Result.FilePaths.push_back(Path);
    if (Fragment) Pieced.push_back({Path, Bytes, 2 + static_cast<int>(Rng() % 3)});
    // Both tests hold for K = 5, 60, 115 and so on.
    if (Long && K % 5 == 0) {
      char Short[16];
      std::snprintf(Short, sizeof Short, "F%06d.TXT", K);
      Writer.SetShortName(Path, Short);
      Result.ShortNames.push_back(Path);
    }
    if (Kind == 50 || K % 41 == 20) {
      Writer.AddStream(Path, "meta", Content(Options.Seed, 1000000u + K, 5000));
      Result.Streams.push_back(Path);
    }
    if (Kind == 51 || (K % 37 == 17 && Size > 0)) {
      // One cluster written at cluster 24, past the data of any file shorter than that, leaves a
      // hole before it.
      Writer.WriteAt(Path, Cluster * 24, Content(Options.Seed, 2000000u + K, Cluster));
      Result.Sparse.push_back(Path);
    }
  }
  // Four rounds cover the largest piece count; each round appends one piece to every pending file
  // in turn, so their extents interleave. For 10000 bytes in 3 pieces, Part is 3334 and the pieces
  // start at 0, 3334 and 6668.
  for (int Round = 0; Round < 4; ++Round)
    for (const TPlanned& P : Pieced) {
      if (Round >= P.Pieces) continue;
      const std::size_t Part = (P.Bytes.size() + P.Pieces - 1) / P.Pieces;
      const std::size_t From = Round * Part;
      if (From < P.Bytes.size()) Writer.Append(P.Path, P.Bytes.substr(From, Part));
    }

  // Large folders filled round-robin with one-cluster files, so that their
  // index blocks and the files' data interleave.
  for (int K = 0; K < Options.LargeFolders; ++K) Writer.MakeFolder("Large folder " + std::to_string(K));
  for (int Entry = 0; Entry < Options.LargeFolderEntries; ++Entry)
    for (int K = 0; K < Options.LargeFolders; ++K) {
      const std::string Path = "Large folder " + std::to_string(K) + "\\" + LongName(Rng, Entry) + ".log";
      Writer.MakeFile(Path, Content(Options.Seed, 5000000u + K * 100000u + Entry, Cluster));
      Result.FilePaths.push_back(Path);
    }
  for (int K = 0; K < Options.LargeFolders; ++K)
    Result.FolderPaths.push_back("Large folder " + std::to_string(K));
  Result.Folders += Options.LargeFolders;

  // Files of many extents, each cluster an extent of its own.
  for (int K = 0; K < Options.ManyExtentFiles; ++K) {
    const std::string Path = "Many extents " + std::to_string(K) + ".bin";
    // Created empty so that Scatter, starting at cluster 0, places every cluster with a free one
    // after it.
    Writer.MakeFile(Path);
    Writer.Scatter(Path, Content(Options.Seed, 3000000u + K, Cluster * Options.ManyExtentRuns));
    Result.FilePaths.push_back(Path);
  }
  Result.Files = static_cast<int>(Result.FilePaths.size());

  for (const std::string& Path : Result.FilePaths) {
    if (RunsAreFragmented(Writer.Runs(Path))) Result.Fragmented.push_back(Path);
    if (Writer.HasAttributeList(Path)) Result.AttributeLists.push_back(Path);
  }
  for (const std::string& Path : Result.FolderPaths)
    if (RunsAreFragmented(Writer.Runs(Path))) Result.FragmentedFolders.push_back(Path);
  Writer.Close();
  return Result;
}
