#!/usr/bin/env python3
"""Fills a folder with the tree of the analysis benchmark.

  populate_tree.py ROOT FILES FOLDERS [--interleave]

Folders: FOLDERS in all, a fortieth of them in ROOT and the rest spread below
those. Files go round-robin into the folders, in pairs. Of every four pairs,
two are written with interleaved appends (with --interleave each file of the
pair grows by turns, so that on a file system that allocates at write time
both fragment), one pair holds 8 to 64 KiB written in one go, and one pair a
few hundred bytes (small enough to stay inside an NTFS record)."""
import os
import random
import sys


def main():
    root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    interleave = "--interleave" in sys.argv[4:]
    rng = random.Random(20)
    top = max(1, folders // 40)
    paths = []
    for t in range(top):
        paths.append(os.path.join(root, "dir%03d" % t))
    for k in range(folders - top):
        paths.append(os.path.join(paths[k % top], "sub%05d" % k))
    for p in paths:
        os.mkdir(p)
    chunk = bytes(range(256)) * 16  # 4 KiB
    for i in range(0, files, 2):
        kind = (i // 2) % 4
        names = [os.path.join(paths[(i + j) % folders], "file%06d.dat" % (i + j))
                 for j in range(min(2, files - i))]
        if kind < 2:
            handles = [open(n, "wb", buffering=0) for n in names]
            pieces = rng.randint(2, 4)
            if interleave:
                for _ in range(pieces):
                    for h in handles:
                        h.write(chunk)
                        os.fsync(h.fileno())
            else:
                for h in handles:
                    for _ in range(pieces):
                        h.write(chunk)
            for h in handles:
                h.close()
        else:
            for n in names:
                size = rng.randint(8, 64) * 1024 if kind == 2 else rng.randint(100, 600)
                with open(n, "wb", buffering=0) as h:
                    h.write((chunk * 17)[:size])


if __name__ == "__main__":
    main()
