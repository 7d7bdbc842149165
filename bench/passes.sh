#!/bin/sh
# The four moving jobs on generated NTFS and FAT32 images, with the back ends'
# commit batching off and on, in one run: the analysis and the pass timed
# apart, and the pass against cp + sync of the same bytes on the same disk
# (the copy flushed as the moves are). Images and copies live in a temporary
# folder under /tmp.
#   bench/passes.sh [files|small]   (BUILD_DIR defaults to build/passes-bench)
#     files  images of 320 MiB, 4,000 files of up to 64 KiB, a quarter fragmented (default)
#     small  images of 320 MiB, 4,000 files of up to 8 clusters, all that can be fragmented are:
#            per-file costs; defrag and optimize only (TWDV_BENCH_FILES=20000 for more files)
#   TWDV_BENCH_BATCH=off,on and TWDV_BENCH_JOBS=defrag,... pass through to bench_passes.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build/passes-bench}
mode=${1:-files}
work=$(mktemp -d /tmp/twdv-passes-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWDV_TESTS=OFF -DTWDV_BENCH=ON >/dev/null
cmake --build "$build" --target bench_passes gen_ntfs_image gen_fat_image >/dev/null

case $mode in
files)
  size=$((320 << 20)) files=4000 folders=80 fragmented=25 clusters=16 bytes=65536
  ;;
small)
  # Files of at least two clusters are written in pieces; a one-cluster file cannot be.
  size=$((320 << 20)) files=${TWDV_BENCH_FILES:-4000} folders=200 fragmented=100 clusters=8 bytes=32768
  TWDV_BENCH_JOBS=${TWDV_BENCH_JOBS:-defrag,optimize}
  export TWDV_BENCH_JOBS
  ;;
*)
  echo "usage: $0 [files|small]" >&2
  exit 2
  ;;
esac
"$build/gen_ntfs_image" --out "$work/ntfs.img" --seed 3 --size $size --files $files --folders $folders \
  --fragmented $fragmented --cluster-size 4096 --max-file-clusters $clusters >/dev/null
"$build/gen_fat_image" --out "$work/fat.img" --seed 3 --size $size --files $files --folders $folders \
  --fragmented $fragmented --fat 32 --cluster-size 4096 --max-file-size $bytes >/dev/null

echo "mode $mode: $files files on images of $((size >> 20)) MiB, clusters of 4 KiB; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
TWDV_APP_DIR=$work TWDV_BENCH_NTFS=$work/ntfs.img TWDV_BENCH_FAT=$work/fat.img \
  "$build/bench_passes" --benchmark_format=json >"$work/passes.json" 2>"$work/passes.err" || {
  cat "$work/passes.err" >&2
  exit 1
}

# cp + sync of the same number of bytes on the same disk, per job. The source
# is written and flushed first, as the moves read data the image holds.
python3 - "$work" <<'PY'
import json, os, subprocess, sys, time
work = sys.argv[1]
runs = json.load(open(os.path.join(work, "passes.json")))["benchmarks"]
def cp_sync_seconds(nbytes):
    src, dst = os.path.join(work, "cp.src"), os.path.join(work, "cp.dst")
    with open(src, "wb") as f:
        f.write(os.urandom(nbytes))
    subprocess.run(["sync", src], check=True)
    start = time.monotonic()
    subprocess.run(["cp", src, dst], check=True)
    subprocess.run(["sync", dst], check=True)
    took = time.monotonic() - start
    os.remove(src); os.remove(dst)
    return took
print("%-30s %8s %8s %9s %8s %9s %8s %10s %9s %11s" % (
    "job", "total s", "analysis", "pass s", "commit s", "moved MiB", "MiB/s", "cp+sync s", "pass/cp", "fragmented"))
for r in runs:
    if r.get("error_occurred"):
        print("%-30s failed: %s" % (r["name"].split("/iterations")[0], r.get("error_message", "")))
        continue
    analysis, passed, moved = r["analysis_s"], r["pass_s"], r["moved_MiB"]
    total = analysis + passed
    cps = cp_sync_seconds(max(1, int(moved * 1048576)))
    print("%-30s %8.2f %7.0f%% %9.2f %8.2f %9.1f %8.2f %10.3f %9.1f %5d -> %d" % (
        r["name"].split("/iterations")[0], total, 100 * analysis / total if total else 0, passed, r["final_commit_s"], moved,
        r["pass_MiB_per_s"], cps, passed / cps if cps else 0, r["fragmented_before"], r["fragmented_after"]))
print("analysis: its share of the job's wall time; pass: the moves and the commit at the job's end;")
print("pass/cp: the pass's time over cp + sync of the bytes it moved; batch_none: the back end has no batching switch.")
PY
