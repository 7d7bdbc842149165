/*
 * Reads a FAT volume's layout back through its control interface and checks it against what the
 * image was made with. RandomMoves takes a file's extents and the used-cluster bitmap before each
 * seeded move request. A refused request is then compared with that earlier state, and an accepted
 * one with the chain it should produce. Whole images are judged by fsck.fat and by reading every
 * file back through mcopy. fsck reports can be filtered down to the lines that an interrupted move
 * or commit cannot explain.
 */
#include "fat/FatTestUtil.h"

#include <regex>
#include <sstream>

std::vector<std::pair<std::int64_t, std::int64_t>> TOpenFat::Extents(THandle File) const {
  // Sized for the header plus 4096 extents in a single request; any status other than
  // ERROR_SUCCESS yields an empty list rather than a partial one.
  std::vector<std::uint8_t> Buffer(RetrievalPointersHeaderSize + 4096 * sizeof(RETRIEVAL_POINTERS_EXTENT));
  std::vector<std::pair<std::int64_t, std::int64_t>> Out;
  if (Control->GetRetrievalPointers(File, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size())) !=
      ERROR_SUCCESS)
    return Out;
  const auto* B = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(Buffer.data());
  // Each extent stores only the VCN just past its end, so each length is the difference from the
  // previous NextVcn, starting at StartingVcn. Example: StartingVcn 0 with extents (Lcn 50,
  // NextVcn 3) and (Lcn 90, NextVcn 5) gives (50, 3) and (90, 2).
  std::int64_t Vcn = B->StartingVcn;
  for (std::uint32_t K = 0; K < B->ExtentCount; ++K) {
    Out.emplace_back(B->Extents[K].Lcn, B->Extents[K].NextVcn - Vcn);
    Vcn = B->Extents[K].NextVcn;
  }
  return Out;
}

std::vector<bool> TOpenFat::Used() const {
  // One entry per cluster of the geometry; the tests count the false entries as free clusters.
  return UsedClusters(*Control, Volume, Control->Geometry().ClusterCount);
}

std::vector<std::string> UnexpectedFindings(const std::string& Report) {
  // Anchored whole-line pattern. It accepts tool banners, the summary line, reclaimed clusters and
  // the free count they change, differing FAT copies, the '..' repair, lines starting with '/',
  // and empty lines. It is static, so it is compiled only once.
  static const std::regex Allowed(
      "^(fsck\\.fat .*|Checking we can access the last sector.*|Leaving filesystem unchanged\\.|"
      ".*: [0-9]+ files, [0-9]+/[0-9]+ clusters|Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\.?|"
      "Free cluster summary wrong \\([0-9]+ vs\\. really [0-9]+\\)|  Auto-correcting\\.|"
      "FATs differ but appear to be intact\\.|  Using first FAT\\.|"
      "  Invalid '\\.\\.' entry in the second slot\\. Fixing\\.|/.*|)$");
  std::vector<std::string> Out;
  std::istringstream Lines(Report);
  std::string Line;
  while (std::getline(Lines, Line))
    if (!std::regex_match(Line, Allowed)) Out.push_back(Line);
  return Out;
}

void ExpectImageIntact(const std::string& Image, const std::vector<TFatImageEntry>& Made) {
  std::string Report;
  // EXPECT rather than ASSERT, so every file is still read back after a dirty fsck, and the report
  // is printed with the failure.
  EXPECT_TRUE(FsckClean(Image, Report)) << Report;
  for (const auto& Entry : Made) {
    // Folders have no content for mcopy to return.
    if (Entry.Folder) continue;
    std::string Bytes;
    // A failed read ends the whole function, so the entries after it go unchecked.
    ASSERT_TRUE(ReadWithMcopy(Image, Entry.Path, Bytes)) << Entry.Path;
    EXPECT_EQ(Bytes.size(), Entry.Size) << Entry.Path;
    EXPECT_EQ(ContentChecksum(Bytes), Entry.Checksum) << Entry.Path;
  }
}

TMoveStats RandomMoves(TOpenFat& Fat, const std::vector<TFatImageEntry>& Made, std::uint64_t Seed, int Count,
                       bool Check) {
  std::mt19937_64 Random(Seed);
  // The empty path names the root folder, which is drawn as often as any single entry.
  std::vector<std::string> Paths{""};
  for (const auto& Entry : Made) Paths.push_back(Entry.Path);
  TMoveStats Stats;
  const auto Total = static_cast<std::int64_t>(Fat.Control->Geometry().ClusterCount);
  for (int Request = 0; Request < Count; ++Request) {
    const std::string& Path = Paths[Random() % Paths.size()];
    const THandle File = Fat.Open(Path);
    if (!IsValidHandle(File)) {
      ADD_FAILURE() << "cannot open " << Path;
      continue;
    }
    // Needed only to compare against the state after a refused request.
    const auto Before = Check ? Fat.Extents(File) : std::vector<std::pair<std::int64_t, std::int64_t>>{};
    const auto Chain = Fat.Control->ChainOf(Path);
    const auto Length = static_cast<std::int64_t>(Chain.size());
    // Defaults of StartingVcn 0, StartingLcn 0 and ClusterCount 1 stay in force for an entry whose
    // chain is empty.
    MOVE_FILE_DATA Move{File, 0, 0, 1};
    // Kind 0 (one draw in eight) also stretches the count past the chain's end, kind 1 aims at any
    // cluster including used ones, and the other six look for a free run.
    const auto Kind = Random() % 8;
    if (Length > 0) {
      // The range starts inside the chain and takes 1 to 40 clusters without passing its end.
      // Example: Length 10 and StartingVcn 7 leave Left 3, so ClusterCount is 1, 2 or 3.
      Move.StartingVcn = static_cast<std::int64_t>(Random() % static_cast<std::uint64_t>(Length));
      const std::int64_t Left = Length - Move.StartingVcn;
      Move.ClusterCount = static_cast<std::uint32_t>(
          1 + Random() % static_cast<std::uint64_t>(std::min<std::int64_t>(Left, 40)));
    }
    if (Kind == 0) Move.ClusterCount += static_cast<std::uint32_t>(Length);  // past the chain's end
    // Taken before the move; it serves both the free-run search and the comparison after a
    // refusal.
    const auto Used = Fat.Used();
    if (Kind == 1)
      Move.StartingLcn = static_cast<std::int64_t>(Random() % static_cast<std::uint64_t>(Total));  // anywhere
    else
      Move.StartingLcn = FreeRunFrom(
          Used, static_cast<std::int64_t>(Random() % static_cast<std::uint64_t>(Total)), Move.ClusterCount);
    // A negative result from the search is clamped, so the request aims at cluster 0.
    if (Move.StartingLcn < 0) Move.StartingLcn = 0;
    const std::uint32_t Result = Fat.Control->MoveFile(Fat.Volume, Move);
    if (Result == ERROR_SUCCESS) {
      ++Stats.Done;
      if (Check) {
        const auto After = Fat.Control->ChainOf(Path);
        EXPECT_EQ(After.size(), Chain.size()) << Path;
        // The loop also stops at the chain's end, so a stretched kind 0 request is checked only
        // over clusters that exist.
        for (std::uint32_t K = 0;
             K < Move.ClusterCount && Move.StartingVcn + K < static_cast<std::int64_t>(After.size()); ++K)
          EXPECT_EQ(After[static_cast<std::size_t>(Move.StartingVcn + K)], Move.StartingLcn + 2 + K) << Path;
      }
    } else {
      ++Stats.Refused;
      if (Check) {
        EXPECT_EQ(Fat.Extents(File), Before) << Path << " changed by a refused move";
        // Compared with the snapshot taken before the request, so a refusal must not touch any
        // cluster of any file.
        EXPECT_EQ(Fat.Used(), Used) << "bitmap changed by a refused move of " << Path;
      }
    }
    // Closed after every request, whether it was accepted or refused.
    Fat.Control->CloseHandle(File);
  }
  return Stats;
}
