#pragma once
// File-system redirection of a 32-bit process on a 64-bit system. Linux has no
// such redirection: IsWow64 is false and turning it off does nothing.

// True when the process runs under 32-bit emulation with redirected system folders.
bool IsWow64();

// Turns redirection off for the calling thread while it lives, and back on at its end.
class TWow64RedirectionOff {
 public:
  TWow64RedirectionOff();
  ~TWow64RedirectionOff();
  TWow64RedirectionOff(const TWow64RedirectionOff&) = delete;
  TWow64RedirectionOff& operator=(const TWow64RedirectionOff&) = delete;
};
