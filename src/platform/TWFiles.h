#pragma once
// Small file helpers of the services: the user's base folders and files
// replaced whole.

#include <string>

// A base folder of the user, with a trailing '/': Variable when it holds an
// absolute path (a relative one is invalid and ignored), else $HOME followed
// by Fallback ("/.config", "/.local/share").
std::string UserBaseFolder(const char* Variable, const char* Fallback);

// Writes Text to a fresh file beside FileName, flushes it and renames it over
// FileName, creating the missing folders first; a crash leaves the old file or
// the new one. False when anything failed (errno tells why).
bool ReplaceFile(const std::string& FileName, const std::string& Text);
