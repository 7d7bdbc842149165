#pragma once
// The backup privilege: the right to read every file whatever its permissions.
// On Linux its stand-in is the capability to read and search every file
// (CAP_DAC_READ_SEARCH), which root holds; a disk tool runs as root.

class IPrivileges {
 public:
  virtual ~IPrivileges() = default;
  // Whether the process may use the privilege at all.
  virtual bool HasBackupPrivilege() = 0;
  // Enables or disables the privilege for the calling thread. WasEnabled (when
  // given) receives its state before the call. False when the change failed.
  virtual bool AdjustBackupPrivilege(bool Enable, bool* WasEnabled) = 0;
};

// The privilege services in use: the system's unless a test set others.
IPrivileges& Privileges();
// Replaces the privilege services (nullptr: back to the system's).
void SetPrivileges(IPrivileges* Replacement);
