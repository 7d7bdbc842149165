#!/bin/sh
# Defrag and Optimize on generated images of 1 GiB with 20,000 files (a fifth
# fragmented), NTFS and FAT32: wall time, megabytes moved per second, and as
# the physical reference cp of the same number of bytes on the same disk (with
# and without flushing the copy, since every move flushes). Images and copies
# live in a temporary folder under /tmp.
#   bench/passes.sh            (BUILD_DIR defaults to build/passes-bench)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build/passes-bench}
work=$(mktemp -d /tmp/twdv-passes-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWDV_TESTS=OFF -DTWDV_BENCH=ON >/dev/null
cmake --build "$build" --target bench_passes gen_ntfs_image gen_fat_image >/dev/null

size=$((1100 << 20))
"$build/gen_ntfs_image" --out "$work/ntfs.img" --seed 3 --size $size --files 20000 --folders 200 \
  --fragmented 27 --cluster-size 4096 --max-file-clusters 16
"$build/gen_fat_image" --out "$work/fat.img" --seed 3 --size $size --files 20000 --folders 200 \
  --fragmented 27 --fat 32 --max-file-size 65536

TWDV_APP_DIR=$work TWDV_BENCH_NTFS=$work/ntfs.img TWDV_BENCH_FAT=$work/fat.img \
  "$build/bench_passes" --benchmark_format=json >"$work/passes.json"

# cp of the same number of bytes on the same disk, per job.
python3 - "$work" <<'PY'
import json, os, subprocess, sys, time
work = sys.argv[1]
runs = json.load(open(os.path.join(work, "passes.json")))["benchmarks"]
def cp_seconds(nbytes, flush):
    src, dst = os.path.join(work, "cp.src"), os.path.join(work, "cp.dst")
    with open(src, "wb") as f:
        f.write(os.urandom(nbytes))
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    subprocess.run(["cp", src, dst], check=True)
    if flush:
        subprocess.run(["sync", dst], check=True)
    took = time.monotonic() - start
    os.remove(src); os.remove(dst)
    return took
print("%-22s %9s %10s %8s %12s %12s %9s %9s" % ("job", "wall s", "moved MiB", "MiB/s", "cp s", "cp+sync s", "x cp", "x cp+sync"))
for r in runs:
    wall = r["real_time"]
    moved = r["moved_MiB"]
    nbytes = max(1, int(moved * 1048576))
    cp, cps = cp_seconds(nbytes, False), cp_seconds(nbytes, True)
    print("%-22s %9.2f %10.1f %8.2f %12.3f %12.3f %9.1f %9.1f  (fragmented %d -> %d)" % (
        r["name"].split("/")[0], wall, moved, r["MiB_per_s"], cp, cps, wall / cp, wall / cps,
        r["fragmented_before"], r["fragmented_after"]))
PY
