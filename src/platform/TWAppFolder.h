#pragma once
// The program folder: where config.ini, excluded.txt and drives.ini live.

#include <string>

// The program folder with a trailing '/': the folder TWDV_APP_DIR names when
// it is set; else the folder of the running executable when that is a build
// tree or a portable folder the user can write; else, for an installed
// program, $XDG_CONFIG_HOME/tarnwell-dara-vudade/ (~/.config/... without it).
std::string ProgramFolder();

// The rule of ProgramFolder over explicit inputs (null: the variable is unset).
std::string ChooseProgramFolder(const std::string& ExeFolder, const char* AppDir, const char* XdgConfigHome,
                                const char* Home);

// Whether the executable's folder is an installed location: a bin or sbin
// folder that is no build tree, or a folder the user cannot write.
bool IsInstalledLocation(const std::string& ExeFolder);

// The folder of the running executable with a trailing '/', whatever TWDV_APP_DIR says.
std::string ExecutableFolder();

// Creates the folders above FileName that are missing (the program folder
// appears on its first write); false when that fails.
bool MakeFolderOf(const std::string& FileName);
