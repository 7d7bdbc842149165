#pragma once
// The checks of a new exclusion entry: whether a path names a file or a folder
// on a drive (asked of the volume layer, where the engine will look for it),
// and whether a text is an acceptable extension pattern.

#include <string>

class IVolumeControl;

enum class TPathKind { None, File, Folder };

// What Path ("D:\data\big.iso", "D:\data", "D:\data\", "D:\") names on its
// drive: a listing of the parent folder is searched for the last component,
// letters a to z compared without case. None without a control, for an empty
// or relative path and when the parent cannot be listed.
TPathKind ProbeVolumePath(IVolumeControl* Control, const std::string& Path);

// Not empty, first character "*" or second character ".", and not "*.*".
bool IsValidExtensionPattern(const std::string& Text);
