#pragma once
// Starting other programs without a shell: arguments are passed as they are.

#include <string>
#include <vector>

// Runs Arguments (the program, looked up in PATH, then its arguments) and waits
// for it. Returns its exit status, or -1 when it could not be started or was
// ended by a signal. Output (when given) receives its standard output; its
// standard error is ours.
int RunProgram(const std::vector<std::string>& Arguments, std::string* Output = nullptr);

// Starts Arguments without waiting for it; a helper thread collects its exit.
// False when it could not be started.
bool StartProgram(const std::vector<std::string>& Arguments);
