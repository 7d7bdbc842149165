#pragma once
// libntfs-3g, included the one way that builds in C++: the time and stat
// headers first (ntfstime.h otherwise redefines struct timespec), C linkage,
// and the min/max macros of support.h removed afterwards.

#include <sys/stat.h>

#include <cstdarg>
#include <ctime>

// layout.h names access rights as the volume-control interface does: rename
// the library's copies while its headers are read.
#define GENERIC_READ NTFS_GENERIC_READ
#define GENERIC_WRITE NTFS_GENERIC_WRITE
#define FILE_READ_ATTRIBUTES NTFS_FILE_READ_ATTRIBUTES

extern "C" {
#include <ntfs-3g/types.h>
// types.h first: the others rely on it.
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/device_io.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/lcnalloc.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/mst.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

#undef min
#undef max
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef FILE_READ_ATTRIBUTES
