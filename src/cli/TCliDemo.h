#pragma once
#include <string>

// Makes a fragmented NTFS and a fragmented FAT32 demo image with the volume
// generators and maps them to the first free drive letters. Returns an exit code.
int CommandDemo(const std::string& Folder);
