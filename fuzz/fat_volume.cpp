// Crafted FAT images: boot sector, FAT and directory parsing must end in a
// clear error or a skipped entry, never a crash or a hang. The input is a whole
// image (seed it with small images from tools/gen_fat_image, e.g.
// --size 131072 --fat 12 --files 20 --folders 4); its first bytes also go to
// the directory parser alone.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/TFatLayout.h"
#include "platform/fat/TFatVolume.h"

namespace {

void Walk(TFatVolume& Volume, const std::string& Folder, int Depth) {
  if (Depth > 16) return;
  TFindData Data;
  const THandle Find = Volume.FindFirstFile(Folder + "*.*", Data);
  if (!IsValidHandle(Find)) return;
  std::vector<TFindData> Entries;
  do Entries.push_back(Data);
  while (Volume.FindNextFile(Find, Data));
  Volume.FindClose(Find);
  std::vector<std::uint8_t> Buffer(RetrievalPointersHeaderSize + 64 * sizeof(RETRIEVAL_POINTERS_EXTENT));
  for (const auto& Entry : Entries) {
    if (Entry.FileName == "." || Entry.FileName == "..") continue;
    const std::string Path = Folder + Entry.FileName;
    const THandle File =
        Volume.CreateFile(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!IsValidHandle(File)) continue;
    Volume.GetFileSize(File, nullptr);
    Volume.GetRetrievalPointers(File, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size()));
    Volume.CloseHandle(File);
    if (Entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) Walk(Volume, Path + "\\", Depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TFatDirListing Listing;
  ParseDirectory(Data, Size, Size > 0 && (Data[0] & 1), Listing);
  TFatGeometry Geometry;
  std::string Why;
  if (!ParseBootSector(Data, Size, Size, Geometry, Why)) return 0;

  const int Fd = ::memfd_create("fat-fuzz", 0);
  if (Fd < 0) return 0;
  if (::write(Fd, Data, Size) == static_cast<ssize_t>(Size)) {
    TFatVolume Volume('F', "/proc/self/fd/" + std::to_string(Fd));
    const THandle Handle = Volume.OpenVolume("\\\\.\\F:");
    if (IsValidHandle(Handle)) {
      std::vector<std::uint8_t> Bitmap(VolumeBitmapHeaderSize + 512);
      Volume.GetVolumeBitmap(Handle, 0, Bitmap.data(), static_cast<std::uint32_t>(Bitmap.size()));
      Walk(Volume, "F:\\", 0);
      Volume.CloseHandle(Handle);
    }
  }
  ::close(Fd);
  return 0;
}
