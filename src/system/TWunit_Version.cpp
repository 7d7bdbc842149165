/*
 * Reads the program's version from an ELF note in its own executable and builds the version and
 * path texts. ReadFileVersion opens the file and checks its ELF header against this machine's word
 * size and byte order. It then gathers the file ranges of note sections and note segments, and
 * FindVersionNote walks each range for a note with the owner name, the note type and an 8-byte
 * description. RunningVersion does this once for /proc/self/exe and caches the result, which
 * FileVersionText, BuildText and VersionText share.
 */
#include "system/TWunit_Version.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/TWAppFolder.h"

namespace {

constexpr char NoteOwner[] = "TwDaraVudade";
// The running file itself, also when it was replaced or deleted since it started.
constexpr const char* RunningFile = "/proc/self/exe";

class TFileHandle {
 public:
  explicit TFileHandle(const std::string& Name) : Fd(::open(Name.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  bool Valid() const { return Fd >= 0; }
  // pread may return fewer bytes than asked, so the loop keeps reading from the advanced offset;
  // an end of file (0) or an error fails the whole read.
  bool Read(std::uint64_t Offset, void* Buffer, std::size_t Size) const {
    auto* Bytes = static_cast<char*>(Buffer);
    while (Size > 0) {
      const ssize_t Got = ::pread(Fd, Bytes, Size, static_cast<off_t>(Offset));
      if (Got <= 0) return false;
      Bytes += Got;
      Size -= static_cast<std::size_t>(Got);
      Offset += static_cast<std::uint64_t>(Got);
    }
    return true;
  }

 private:
  int Fd;
};

struct TRange {
  std::uint64_t Offset, Size;
};

// Note name and description fields are padded to 4 bytes: 5 gives 8, and 8 stays 8.
constexpr std::uint64_t Align4(std::uint64_t Value) {
  return (Value + 3) & ~std::uint64_t{3};
}

// Looks for the version note among the notes of one range of the file.
std::optional<TFileVersion> FindVersionNote(const TFileHandle& File, TRange Range) {
  // Note ranges are small; a huge one is not ours to read.
  if (Range.Size == 0 || Range.Size > (1u << 20)) return std::nullopt;
  std::vector<unsigned char> Bytes(Range.Size);
  if (!File.Read(Range.Offset, Bytes.data(), Bytes.size())) return std::nullopt;
  std::uint64_t At = 0;
  while (At + sizeof(ElfW(Nhdr)) <= Bytes.size()) {
    ElfW(Nhdr) Header;
    std::memcpy(&Header, Bytes.data() + At, sizeof(Header));
    const std::uint64_t Name = At + sizeof(Header);
    const std::uint64_t Desc = Name + Align4(Header.n_namesz);
    const std::uint64_t End = Desc + Align4(Header.n_descsz);
    // End <= At catches sizes from the file so large that the sums wrap around, which would move
    // At backwards or never end the loop; End past the buffer stops at a truncated note.
    if (End > Bytes.size() || End <= At) break;
    // n_namesz counts the owner's terminating NUL, as sizeof(NoteOwner) does. The description is
    // four 16-bit numbers in the file's byte order, which the header check has made the host's.
    if (Header.n_type == TWExecutableVersion::NoteType && Header.n_namesz == sizeof(NoteOwner) &&
        std::memcmp(Bytes.data() + Name, NoteOwner, sizeof(NoteOwner)) == 0 && Header.n_descsz == 8) {
      std::uint16_t Numbers[4];
      std::memcpy(Numbers, Bytes.data() + Desc, sizeof(Numbers));
      return TFileVersion{Numbers[0], Numbers[1], Numbers[2], Numbers[3]};
    }
    At = End;
  }
  return std::nullopt;
}

template <typename TTable>
bool ReadTable(const TFileHandle& File, std::uint64_t Offset, std::uint16_t Count, std::uint16_t EntrySize,
               std::vector<TTable>& Table) {
  // An entry size other than the struct's means a layout the structs cannot be copied into; a
  // count of 0, as when the section table is stripped, yields no table.
  if (Count == 0 || EntrySize != sizeof(TTable)) return false;
  Table.resize(Count);
  return File.Read(Offset, Table.data(), Count * sizeof(TTable));
}

std::optional<TFileVersion> RunningVersion() {
  // The static is set on the first call only, so the file is read once per process, and later
  // calls return the same answer even if the executable changes.
  static const std::optional<TFileVersion> Version = [] {
    TFileVersion Found;
    return TWExecutableVersion::ReadFileVersion(RunningFile, Found) ? std::optional(Found) : std::nullopt;
  }();
  return Version;
}

}  // namespace

bool TWExecutableVersion::ReadFileVersion(const std::string& FileName, TFileVersion& Version) {
  const TFileHandle File(FileName);
  if (!File.Valid()) return false;
  ElfW(Ehdr) Header;
  if (!File.Read(0, &Header, sizeof(Header))) return false;
  // Class and byte order must match the running process so the ElfW structures can be filled by
  // plain byte copies.
  if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 ||
      Header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      Header.e_ident[EI_DATA] != (__BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB))
    return false;
  // The note sections first; the note segments serve a file whose section table was stripped.
  std::vector<TRange> Ranges;
  std::vector<ElfW(Shdr)> Sections;
  if (ReadTable(File, Header.e_shoff, Header.e_shnum, Header.e_shentsize, Sections))
    for (const auto& Section : Sections)
      if (Section.sh_type == SHT_NOTE) Ranges.push_back({Section.sh_offset, Section.sh_size});
  std::vector<ElfW(Phdr)> Segments;
  if (ReadTable(File, Header.e_phoff, Header.e_phnum, Header.e_phentsize, Segments))
    for (const auto& Segment : Segments)
      if (Segment.p_type == PT_NOTE) Ranges.push_back({Segment.p_offset, Segment.p_filesz});
  // The first range holding the note wins, and sections come first, so a note present both as a
  // section and as a segment is found through its section.
  for (const TRange& Range : Ranges) {
    if (auto Found = FindVersionNote(File, Range)) {
      Version = *Found;
      return true;
    }
  }
  return false;
}

std::string TWExecutableVersion::VersionForm(const TFileVersion& Version) {
  return std::to_string(Version.Major) + "." + std::to_string(Version.Minor) +
         std::to_string(Version.Release);
}

std::string TWExecutableVersion::BuildForm(const TFileVersion& Version) {
  return std::to_string(Version.Build);
}

std::string TWExecutableVersion::VersionForm(const std::string& FileName) {
  TFileVersion Version;
  return ReadFileVersion(FileName, Version) ? VersionForm(Version) : std::string();
}

std::string TWExecutableVersion::BuildForm(const std::string& FileName) {
  TFileVersion Version;
  return ReadFileVersion(FileName, Version) ? BuildForm(Version) : std::string();
}

std::string ApplicationPath() {
  char Buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the returned length bounds the string; an error (-1) or 0
  // gives an empty path.
  const ssize_t Length = ::readlink(RunningFile, Buffer, sizeof(Buffer) - 1);
  return Length > 0 ? std::string(Buffer, static_cast<std::size_t>(Length)) : std::string();
}

std::string ApplicationFolder() {
  return ProgramFolder();
}

std::string ApplicationFile(const std::string& Name) {
  return ApplicationFolder() + Name;
}

std::string ProgramShortName() {
  return "TwDaraVudade";
}

std::string FileVersionText() {
  const auto Version = RunningVersion();
  return Version ? TWExecutableVersion::VersionForm(*Version) : std::string();
}

std::string BuildText() {
  const auto Version = RunningVersion();
  return Version ? TWExecutableVersion::BuildForm(*Version) : std::string();
}

std::string VersionText() {
  std::string Text = FileVersionText();
  // IsBetaBuild is a compile-time constant, so the suffix is fixed per build; without a version
  // note the text is the suffix alone, " BETA".
  if (IsBetaBuild)
    Text += " BETA";
  else if (IsReleaseCandidate)
    Text += " RC";
  return Text;
}
