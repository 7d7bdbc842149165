#pragma once
// Running a shell command from a test.

#include <string>

// Text in single quotes for the shell.
std::string QuoteForShell(const std::string& Text);
// The standard output of Command run by the shell; its exit status in Status.
std::string ShellOutput(const std::string& Command, int* Status = nullptr);
// Whether a program of that name is found in PATH.
bool HaveProgram(const std::string& Name);
