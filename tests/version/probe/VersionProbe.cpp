// Prints the version texts of its own running file, which carries no version note.

#include <cstdio>

#include "system/TWunit_Version.h"

int main() {
  std::printf("[%s][%s][%s]\n", VersionText().c_str(), BuildText().c_str(), FileVersionText().c_str());
  return 0;
}
