#pragma once
// The user's service manager, reached through `systemctl --user`.

#include <string>
#include <vector>

class ISystemctl {
 public:
  virtual ~ISystemctl() = default;
  // Runs `systemctl --user` with Arguments; the exit status (0 success), or -1
  // when it cannot be run. Output (when given) receives its standard output.
  virtual int Run(const std::vector<std::string>& Arguments, std::string* Output = nullptr) = 0;
};

// The runner in use: the system's unless a test set another.
ISystemctl& Systemctl();
// Replaces the runner (nullptr: back to the system's).
void SetSystemctl(ISystemctl* Replacement);
