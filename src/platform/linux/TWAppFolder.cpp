/*
 * Chooses the folder where the program keeps its files: an override from the environment first,
 * then the executable's folder for a build tree or another uninstalled copy, then the XDG
 * configuration folder. ProgramFolder passes the environment into ChooseProgramFolder, which takes
 * the values as arguments; every result ends in a slash.
 */
#include "platform/TWAppFolder.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* ConfigFolderName = "tarnwell-dara-vudade";

std::string WithSlash(std::string Folder) {
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  return Folder;
}

}  // namespace

bool IsInstalledLocation(const std::string& ExeFolder) {
  // Normalising makes "/usr/bin/." give "/usr/bin/"; its empty filename sends the check to the
  // parent, whose name is "bin".
  const std::filesystem::path Folder = std::filesystem::path(ExeFolder).lexically_normal();
  std::error_code Error;
  // A build tree keeps its files beside the programs it built, whatever its name.
  if (std::filesystem::exists(Folder / "CMakeCache.txt", Error)) return false;
  const std::string Name = (Folder.has_filename() ? Folder : Folder.parent_path()).filename().string();
  if (Name == "bin" || Name == "sbin") return true;
  // Anywhere else, a folder the user cannot write counts as installed.
  return ::access(ExeFolder.c_str(), W_OK) != 0;
}

std::string ChooseProgramFolder(const std::string& ExeFolder, const char* AppDir, const char* XdgConfigHome,
                                const char* Home) {
  if (AppDir && *AppDir) return WithSlash(AppDir);
  if (!IsInstalledLocation(ExeFolder)) return WithSlash(ExeFolder);
  // The base directory rule: a relative XDG_CONFIG_HOME is invalid and ignored.
  if (XdgConfigHome && *XdgConfigHome == '/') return WithSlash(XdgConfigHome) + ConfigFolderName + "/";
  if (Home && *Home) return WithSlash(Home) + ".config/" + ConfigFolderName + "/";
  // With no absolute XDG_CONFIG_HOME and no HOME, the executable's folder is the last fallback.
  return WithSlash(ExeFolder);
}

std::string ProgramFolder() {
  return ChooseProgramFolder(ExecutableFolder(), std::getenv("TWDV_APP_DIR"), std::getenv("XDG_CONFIG_HOME"),
                             std::getenv("HOME"));
}

std::string ExecutableFolder() {
  char Buffer[PATH_MAX];
  const ssize_t Length = ::readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
  // A failed readlink gives the current folder.
  if (Length <= 0) return "./";
  std::string Exe(Buffer, static_cast<std::size_t>(Length));
  // Keeps the trailing slash, e.g. "/usr/bin/prog" gives "/usr/bin/".
  return Exe.substr(0, Exe.rfind('/') + 1);
}

bool MakeFolderOf(const std::string& FileName) {
  const std::filesystem::path Folder = std::filesystem::path(FileName).parent_path();
  // A bare file name has no folder to make.
  if (Folder.empty()) return true;
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  return !Error;
}
