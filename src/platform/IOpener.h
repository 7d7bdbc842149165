#pragma once
// The desktop's opener: shows a web address or a file in the program the
// user chose for it.

#include <string>

class IOpener {
 public:
  virtual ~IOpener() = default;
  // Hands Target over without waiting for it; false when that failed.
  virtual bool Open(const std::string& Target) = 0;
};

// The opener in use: xdg-open unless a front end or a test set another.
IOpener& Opener();
// Replaces the opener (nullptr: back to xdg-open).
void SetOpener(IOpener* Replacement);
