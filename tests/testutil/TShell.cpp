/*
 * Small shell helpers for tests. popen runs commands through the shell. QuoteForShell makes any
 * text a single shell word, ShellOutput captures standard output and the exit status, and
 * HaveProgram combines both with "command -v".
 */
#include "testutil/TShell.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

std::string QuoteForShell(const std::string& Text) {
  std::string Out = "'";
  // Each ' becomes '\'' (close the quote, add an escaped quote, reopen it), so it's turns into
  // 'it'\''s'.
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::string ShellOutput(const std::string& Command, int* Status) {
  std::string Output;
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (!Pipe) {
    if (Status) *Status = -1;
    return Output;
  }
  char Buffer[4096];
  for (std::size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Output.append(Buffer, Got);
  const int Result = ::pclose(Pipe);
  // The status is -1 when popen fails or when the command did not exit normally, for instance
  // after being killed by a signal.
  if (Status) *Status = WIFEXITED(Result) ? WEXITSTATUS(Result) : -1;
  return Output;
}

bool HaveProgram(const std::string& Name) {
  int Status = 0;
  ShellOutput("command -v " + QuoteForShell(Name) + " >/dev/null 2>&1", &Status);
  return Status == 0;
}

std::string ReadWholeFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}
