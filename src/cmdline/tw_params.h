#pragma once
// The five switches of an unattended run: drive, job, tray, close, turn off.
// A command line takes part only with exactly five arguments after the
// program path; each switch is recognised only in its position, by exact,
// case-sensitive comparison.

#include <cstdint>
#include <string>
#include <vector>

// The program's arguments. Argument 0 is the program path. Collection stops at
// the first empty argument, which hides everything behind it.
class TWParameters {
 public:
  // The arguments of the running process (/proc/self/cmdline).
  TWParameters();
  TWParameters(int argc, const char* const* argv);
  explicit TWParameters(const std::vector<std::string>& Arguments);

  // The number of arguments, the program path included.
  int Count() const { return static_cast<int>(Params.size()); }
  // The argument at Index; empty when Index is not below Count.
  std::string Param(std::uint8_t Index) const;

 private:
  std::vector<std::string> Params;
};

// Bits of TParamTInfo::Flags; the bit value 1 has no meaning.
enum TParamFlag : std::uint8_t {
  pfHideToTray = 2,       // "-t" in position 3
  pfCloseWhenDone = 4,    // "-c" in position 4
  pfTurnOffWhenDone = 8,  // "-s" in position 5
};

struct TParamTInfo {
  std::string Drive;       // argument 1, upper-cased: "D" or "-D"
  std::uint8_t Job = 0;    // 1 Defrag, 2 Fast Defrag, 3 Optimize, 4 Fast Optimize
  std::uint8_t Flags = 0;  // TParamFlag bits
};

// Filled by ReadCommandLine; all empty and false until then.
extern TParamTInfo ParamInfo;
extern bool HasParameters;

// Reads the switches of Parameters into ParamInfo and HasParameters. Without
// exactly five arguments after the program path both are left as they are.
void ReadCommandLine(const TWParameters& Parameters);
// The same for the running process's own command line.
void ReadCommandLine();
