#!/bin/sh
# Analysis of large images against the peer tools on the same image, in one
# run: a 4 GiB NTFS volume of 100,000 files in 4,000 folders (half the files
# of more than two clusters written in pieces in turns, so that they
# fragment) and a 4 GiB FAT32 volume of the same tree made by mkfs.fat and
# mcopy -s (which writes each file in one piece: none fragments). Times `twdv analyze` (--json --quiet, and with --map-png)
# against `ntfsls -R -l`, `ntfscat $MFT` and `fsck.fat -n`, and reports for
# each wall, user and system time, context switches, peak resident memory,
# reads and bytes read (counted by strace in a separate run), and the ratios.
# Images live in a temporary folder under /tmp and are removed afterwards.
#
#   bench/analysis_peers.sh [--fuse]
#
# The NTFS image is made by tools/gen_ntfs_image (mkntfs, then libntfs-3g
# writes). With --fuse it is made the way a user would: mkntfs, an ntfs-3g
# FUSE mount and bench/populate_tree.py with interleaved appends (needs
# /dev/fuse; ntfs-3g 2022.10 places each growing file on its own, so few of
# those files fragment). BUILD_DIR defaults to build/analysis-bench; KEEP=dir
# keeps the images in dir and reuses them on the next run; TWDV=path measures
# another twdv binary (an older build, for a before and after).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build/analysis-bench}
fuse=no
[ "${1:-}" = "--fuse" ] && fuse=yes
if [ -n "${KEEP:-}" ]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/twdv-analysis-bench.XXXXXX)
  trap 'mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"; rm -rf "$work"' EXIT
fi
for tool in strace mkntfs ntfs-3g ntfsls ntfscat fsck.fat mcopy python3; do
  command -v $tool >/dev/null || { echo "missing: $tool (scripts/install-deps)" >&2; exit 1; }
done

# Nothing to build when another twdv is measured on kept images.
if [ -z "${TWDV:-}" ] || [ ! -f "$work/ntfs.img" ] || [ ! -f "$work/small.img" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWDV_TESTS=OFF >/dev/null
  cmake --build "$build" --target twdv gen_ntfs_image >/dev/null
fi

size=$((4 << 30))
if [ ! -f "$work/ntfs.img" ]; then
  if [ $fuse = yes ]; then
    truncate -s $size "$work/ntfs.img"
    mkntfs -F -Q -q "$work/ntfs.img"
    mkdir -p "$work/mnt"
    ntfs-3g "$work/ntfs.img" "$work/mnt"
    python3 "$top/bench/populate_tree.py" "$work/mnt" 100000 4000 --interleave
    umount "$work/mnt"
  else
    "$build/gen_ntfs_image" --out "$work/ntfs.img" --seed 20 --size $size --files 100000 --folders 4000 \
      --fragmented 50 --max-file-clusters 16 --many-extents 0 --large-folders 0
  fi
fi
if [ ! -f "$work/fat.img" ]; then
  mkdir "$work/stage"
  python3 "$top/bench/populate_tree.py" "$work/stage" 100000 4000
  truncate -s $size "$work/fat.img"
  mkfs.fat -F 32 -s 8 -n BENCH "$work/fat.img" >/dev/null
  mcopy -s -i "$work/fat.img" "$work/stage"/* ::
  rm -rf "$work/stage"
fi
# The program's base: the same analysis of a nearly empty volume.
[ -f "$work/small.img" ] || "$build/gen_ntfs_image" --out "$work/small.img" --seed 1 --size $((64 << 20)) \
  --files 10 --folders 2 --many-extents 0 --large-folders 0 >/dev/null

python3 - "$work" "${TWDV:-$build/twdv}" <<'PY'
import json, os, re, subprocess, sys
work, twdv = sys.argv[1], sys.argv[2]
ntfs, fat, small = (os.path.join(work, n) for n in ("ntfs.img", "fat.img", "small.img"))
png = os.path.join(work, "map.png")

def timed(cmd):
    """Wall, user, system seconds, peak RSS in KiB, voluntary and involuntary switches."""
    out = os.path.join(work, "time.out")
    subprocess.run(["/usr/bin/time", "-o", out, "-f", "%e %U %S %M %w %c"] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall, user, system, rss, vcs, ics = open(out).read().split()[-6:]
    return dict(wall=float(wall), user=float(user), sys=float(system), rss=int(rss), vcs=int(vcs), ics=int(ics))

def reads(cmd):
    """Read calls and bytes they returned, from strace."""
    log = os.path.join(work, "strace.log")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64,readv,preadv,preadv2", "-e", "signal=none",
                    "-o", log] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    calls = total = 0
    for line in open(log):
        m = re.search(r"= (\d+)$", line.strip())
        if m:
            calls += 1
            total += int(m.group(1))
    os.remove(log)
    return calls, total

runs = [
    ("twdv analyze --json --quiet", [twdv, "analyze", ntfs, "--json", "--quiet"]),
    ("twdv analyze --map-png", [twdv, "analyze", ntfs, "--json", "--quiet", "--map-png", png]),
    ("ntfsls -R -l", ["ntfsls", "-R", "-l", ntfs]),
    ("ntfscat $MFT", ["ntfscat", ntfs, "$MFT"]),
    ("twdv analyze FAT32", [twdv, "analyze", fat, "--json", "--quiet"]),
    ("fsck.fat -n", ["fsck.fat", "-n", fat]),
    ("twdv analyze small NTFS", [twdv, "analyze", small, "--json", "--quiet"]),
]
for _, cmd in runs:  # warm the page cache: every tool reads from memory
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("load average before: %s" % open("/proc/loadavg").read().split()[0])
result = {}
for name, cmd in runs:
    result[name] = timed(cmd)
for name, cmd in runs:
    result[name]["reads"], result[name]["bytes"] = reads(cmd)
print("load average after: %s" % open("/proc/loadavg").read().split()[0])

mft = int(subprocess.run("ntfscat %s '$MFT' | wc -c" % ntfs, shell=True, capture_output=True, text=True).stdout)
analysis = json.loads(subprocess.run([twdv, "analyze", ntfs, "--json", "--quiet"], capture_output=True,
                                     text=True).stdout)
fat_analysis = json.loads(subprocess.run([twdv, "analyze", fat, "--json", "--quiet"], capture_output=True,
                                         text=True).stdout)
print("NTFS: %d files, %d folders, %d fragmented; MFT %.1f MiB" % (
    analysis["files"], analysis["folders"], analysis["fragmented"], mft / 2**20))
print("FAT32: %d files, %d folders, %d fragmented" % (
    fat_analysis["files"], fat_analysis["folders"], fat_analysis["fragmented"]))
print()
print("%-28s %7s %7s %7s %8s %7s %9s %9s %10s" % ("", "wall s", "user s", "sys s", "vol cs", "inv cs",
                                               "RSS MiB", "reads", "MiB read"))
for name, _ in runs:
    r = result[name]
    print("%-28s %7.2f %7.2f %7.2f %8d %7d %9.1f %9d %10.1f" % (
        name, r["wall"], r["user"], r["sys"], r["vcs"], r["ics"], r["rss"] / 1024, r["reads"], r["bytes"] / 2**20))
print()
t = lambda n: result[n]["wall"]
c = lambda n: result[n]["user"] + result[n]["sys"]
def ratio(a, b, goal):
    print("%-52s wall %6.2f  cpu %6.2f  (goal %s)" % (a + " / " + b, t(a) / t(b), c(a) / max(c(b), 0.01), goal))
ratio("twdv analyze --json --quiet", "ntfsls -R -l", "<= 1")
ratio("twdv analyze --map-png", "ntfsls -R -l", "<= 1.5")
ratio("twdv analyze --json --quiet", "ntfscat $MFT", "<= 3")
ratio("twdv analyze FAT32", "fsck.fat -n", "<= 1.5")
print("%-52s %6.2f  (goal <= 2)" % ("bytes read / MFT size", result["twdv analyze --json --quiet"]["bytes"] / mft))
entries = analysis["files"] + analysis["folders"]
above = (result["twdv analyze --json --quiet"]["rss"] - result["twdv analyze small NTFS"]["rss"]) * 1024
print("%-52s %6.0f  (goal <= 300; base %.1f MiB)" % ("peak RSS above the base, bytes per file and folder",
                                                     above / entries, result["twdv analyze small NTFS"]["rss"] / 1024))
PY
