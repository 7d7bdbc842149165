#pragma once
// A private D-Bus daemon with a mock logind (python3-dbusmock) on it, for the
// tests of the session services: nothing reaches the machine's own buses.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "testutil/TTempDir.h"

class TPrivateLogind {
 public:
  TPrivateLogind();
  ~TPrivateLogind();
  TPrivateLogind(const TPrivateLogind&) = delete;
  TPrivateLogind& operator=(const TPrivateLogind&) = delete;

  // Empty when the bus and the mock run; else why not.
  const std::string& Failure() const { return Why; }
  const std::string& Address() const { return BusAddress; }

  // A session of the mock; its object path.
  std::string AddSession(const std::string& Id);
  // The methods called on an object of the mock, in order.
  std::vector<std::string> Calls(const std::string& Path);
  // Takes an inhibitor; the descriptor that holds it (close it to drop it), or -1.
  int Inhibit(const std::string& What, const std::string& Mode);

 private:
  sd_bus* Bus = nullptr;
  TTempDir Dir;
  std::string BusAddress, Why;
  pid_t Daemon = -1, Mock = -1;
};
