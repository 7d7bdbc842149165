#pragma once
// Running a shell command from a test, and reading what it left.

#include <string>

// Text in single quotes for the shell.
std::string QuoteForShell(const std::string& Text);
// The standard output of Command run by the shell; its exit status in Status.
std::string ShellOutput(const std::string& Command, int* Status = nullptr);
// Whether a program of that name is found in PATH.
bool HaveProgram(const std::string& Name);
// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& FileName);
