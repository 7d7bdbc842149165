#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <stdexcept>

#include "conformance/TConformanceBackend.h"
#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

// A file's bytes as the library's own reader (ntfscat) sees them. The back end
// holds the image's write lock while mounted, so the peer reads a copy of it
// (the back end flushes every move, so the copy is current).
std::string ReadWithNtfscat(const std::string& Mounted, const std::string& RelativePath) {
  const std::string Image = Mounted + ".peer";
  std::filesystem::copy_file(Mounted, Image, std::filesystem::copy_options::overwrite_existing);
  std::string Path = "/" + RelativePath;
  for (char& C : Path)
    if (C == '\\') C = '/';
  const std::string Command = "ntfscat -f '" + Image + "' '" + Path + "' 2>/dev/null";
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (!Pipe) throw std::runtime_error("cannot run ntfscat");
  std::string Bytes;
  char Buffer[65536];
  for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Bytes.append(Buffer, N);
  if (::pclose(Pipe) != 0) throw std::runtime_error("ntfscat cannot read " + Path);
  return Bytes;
}

std::string Pattern(std::size_t Size, char Seed) {
  std::string Bytes(Size, '\0');
  for (std::size_t K = 0; K < Size; ++K) Bytes[K] = static_cast<char>(Seed + K * 7 + K / 4096);
  return Bytes;
}

TConformanceVolume MakeNtfs() {
  auto Dir = std::make_shared<TTempDir>();
  const std::string Image = Dir->File("conformance.img");
  TNtfsImageWriter::Format(Image, 16u << 20, 4096, "CONFORM");
  {
    TNtfsImageWriter Writer(Image);
    Writer.MakeFolder("Docs\\Sub");
    Writer.MakeFile("Docs\\a.txt", Pattern(10000, 'a'));
    Writer.MakeFile("Docs\\Sub\\deep.dat", Pattern(3 * 4096 + 100, 'd'));
    // frag.bin in two pieces with another file between them.
    Writer.MakeFile("frag.bin", Pattern(4 * 4096, 'f'));
    Writer.MakeFile("spacer.bin", Pattern(4096, 's'));
    Writer.Append("frag.bin", Pattern(4 * 4096, 'g'));
    Writer.MakeFile("empty.txt");
    Writer.MakeFile("A long file name.txt", Pattern(100, 'l'));
  }
  TConformanceVolume Volume;
  Volume.Letter = 'T';
  Volume.Ntfs = true;
  Volume.FileSystemName = "NTFS";
  auto Control = std::make_unique<TNtfsVolume>('T', Image);
  if (!Control->Mounted()) throw std::runtime_error(Control->MountError());
  Volume.Control = std::move(Control);
  Volume.ReadContent = [Image](const std::string& RelativePath) {
    return ReadWithNtfscat(Image, RelativePath);
  };
  Volume.Keep = Dir;
  return Volume;
}

const bool Registered = RegisterConformanceBackend("ntfs", MakeNtfs);

}  // namespace
