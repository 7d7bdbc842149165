#include "platform/TWAppFolder.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

std::string ProgramFolder() {
  if (const char* Dir = std::getenv("TWDV_APP_DIR"); Dir && *Dir) {
    std::string Folder = Dir;
    if (Folder.back() != '/') Folder += '/';
    return Folder;
  }
  return ExecutableFolder();
}

std::string ExecutableFolder() {
  char Buffer[PATH_MAX];
  const ssize_t Length = ::readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
  if (Length <= 0) return "./";
  std::string Exe(Buffer, static_cast<std::size_t>(Length));
  return Exe.substr(0, Exe.rfind('/') + 1);
}
