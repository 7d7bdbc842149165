#pragma once
// Session services through logind on the system bus (or another bus given by
// address). logind asks no program whether it may close, so the two forms map
// as closely as it allows:
// - log-off, forced: the session's Terminate (its processes are signalled to end);
// - power-off, forced: the manager's PowerOff, which a privileged caller
//   carries out over the block inhibitors of other programs;
// - the safe forms (no EWX_FORCE) first look for programs that hold a block
//   inhibitor on shutdown, logind's way of saying "not now", and do nothing
//   while one does; otherwise as forced.
// The session is $XDG_SESSION_ID's, else the one this process belongs to.

#include <string>

#include "platform/ISession.h"

class TLogindSession : public ISession {
 public:
  // BusAddress: a D-Bus address; empty means the system bus.
  explicit TLogindSession(std::string BusAddress = {});
  bool ExitWindowsEx(std::uint32_t Flags, std::uint32_t Reason) override;

 private:
  std::string Address;
};
