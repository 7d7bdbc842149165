#pragma once
// Ending the user's session or turning the computer off.

#include <cstdint>

// Flags of ExitWindowsEx.
constexpr std::uint32_t EWX_LOGOFF = 0x0;
constexpr std::uint32_t EWX_SHUTDOWN = 0x1;
constexpr std::uint32_t EWX_REBOOT = 0x2;
constexpr std::uint32_t EWX_FORCE = 0x4;
constexpr std::uint32_t EWX_POWEROFF = 0x8;
constexpr std::uint32_t EWX_FORCEIFHUNG = 0x10;

class ISession {
 public:
  virtual ~ISession() = default;
  // Logs the user off (EWX_LOGOFF), turns the computer off (EWX_POWEROFF,
  // EWX_SHUTDOWN) or restarts it (EWX_REBOOT); with EWX_FORCE other programs
  // are not asked. True when the system took the request.
  virtual bool ExitWindowsEx(std::uint32_t Flags, std::uint32_t Reason) = 0;
};

// The session services in use: the system's unless a test set others.
ISession& Session();
// Replaces the session services (nullptr: back to the system's).
void SetSession(ISession* Replacement);
