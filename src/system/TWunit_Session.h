#pragma once
// The computer rather than the drive: ending the session or turning the
// computer off, the user's name and folders, and emptying the user's
// temporary folder before a job on the drive that holds it.

#include <functional>
#include <string>

class TWWindowsUser {
 public:
  TWWindowsUser() = delete;
  // The name of the user running the program; empty when it cannot be read.
  static std::string UserName();
};
