#pragma once
// The program folder: where config.ini, excluded.txt and drives.ini live.

#include <string>

// The folder of the running executable with a trailing '/'; the environment
// variable TWDV_APP_DIR, when set, names another folder.
std::string ProgramFolder();

// The folder of the running executable with a trailing '/', whatever TWDV_APP_DIR says.
std::string ExecutableFolder();
