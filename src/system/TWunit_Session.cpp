#include "system/TWunit_Session.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

std::string TWWindowsUser::UserName() {
  passwd Entry;
  passwd* Found = nullptr;
  std::vector<char> Buffer(16384);
  if (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return {};
  return Found->pw_name;
}
