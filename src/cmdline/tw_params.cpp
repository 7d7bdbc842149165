/*
 * Collects the program's arguments and turns a command line of exactly six arguments into
 * ParamInfo. A TWParameters is built from /proc/self/cmdline, from argc and argv, or from a
 * vector, and every source is cut at its first empty argument. ReadCommandLine reads its positions
 * 1 to 5 and sets HasParameters only when the whole line was taken.
 */
#include "cmdline/tw_params.h"

#include <fstream>
#include <iterator>

TParamTInfo ParamInfo;
bool HasParameters = false;

namespace {

// Keeps the arguments in front of the first empty one, so {"tw", "", "D"} gives {"tw"} and a count
// of 1.
std::vector<std::string> UpToFirstEmpty(const std::vector<std::string>& Arguments) {
  std::vector<std::string> Kept;
  for (const std::string& Argument : Arguments) {
    if (Argument.empty()) break;
    Kept.push_back(Argument);
  }
  return Kept;
}

// The kernel's copy of the arguments: each one ends in a zero byte.
std::vector<std::string> ProcessArguments() {
  std::ifstream In("/proc/self/cmdline", std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<std::string> Arguments;
  std::size_t Start = 0;
  // Splits at each zero byte: "a\0b\0" gives "a" and "b" with no trailing empty entry, while
  // "a\0\0b\0" gives "a", "", "b", which UpToFirstEmpty then cuts to "a".
  while (Start < Bytes.size()) {
    std::size_t End = Bytes.find('\0', Start);
    if (End == std::string::npos) End = Bytes.size();
    Arguments.push_back(Bytes.substr(Start, End - Start));
    Start = End + 1;
  }
  return Arguments;
}

std::string UpperCase(std::string Text) {
  // Only the ASCII letters a to z change; every other byte is kept as it is.
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

}  // namespace

TWParameters::TWParameters() : Params(UpToFirstEmpty(ProcessArguments())) {}

TWParameters::TWParameters(int argc, const char* const* argv)
    : Params(UpToFirstEmpty(std::vector<std::string>(argv, argv + argc))) {}

TWParameters::TWParameters(const std::vector<std::string>& Arguments) : Params(UpToFirstEmpty(Arguments)) {}

std::string TWParameters::Param(std::uint8_t Index) const {
  return Index < Params.size() ? Params[Index] : std::string();
}

void ReadCommandLine(const TWParameters& Parameters) {
  // Count includes the program path, so 6 means five switches.
  if (Parameters.Count() != 6) return;
  ParamInfo.Drive = UpperCase(Parameters.Param(1));
  // Any job text other than -e, -o or -f leaves the job at 1.
  ParamInfo.Job = 1;
  const std::string Job = Parameters.Param(2);
  if (Job == "-e")
    ParamInfo.Job = 2;
  else if (Job == "-o")
    ParamInfo.Job = 3;
  else if (Job == "-f")
    ParamInfo.Job = 4;
  // Flags are rebuilt from nothing on each call, so switches from an earlier line do not carry
  // over.
  ParamInfo.Flags = 0;
  if (Parameters.Param(3) == "-t") ParamInfo.Flags |= pfHideToTray;
  if (Parameters.Param(4) == "-c") ParamInfo.Flags |= pfCloseWhenDone;
  if (Parameters.Param(5) == "-s") ParamInfo.Flags |= pfTurnOffWhenDone;
  HasParameters = true;
}

void ReadCommandLine() {
  ReadCommandLine(TWParameters());
}
