/*
 * Both constructors point File at config.ini inside a folder, by default the program folder.
 */
#include "settings/TWunit_Options.h"

#include "platform/TWAppFolder.h"

namespace {
std::string ConfigPath(std::string Folder) {
  // For example, "/opt/tw" becomes "/opt/tw/config.ini".
  if (!Folder.empty() && Folder.back() != '/') Folder += '/';
  return Folder + ConfigFileName;
}
}  // namespace

TINIOptions::TINIOptions() : File(ConfigPath(ProgramFolder())) {}

TINIOptions::TINIOptions(const std::string& Folder) : File(ConfigPath(Folder)) {}
