#!/usr/bin/env bash
# The whole tool against the file-system floor: for images of 1, 8 and 64 full
# disks (336 files each), the tool extracting the image into an empty folder
# against the floor program (bench/floor_writer.cc: one open, one write and one
# close per file, nothing read or decoded) and `tar -xf` writing exactly the
# same files into an empty folder. Alternating runs; prints the three medians,
# the ratios tool/floor and tool/tar, the time per disk and the tool's peak
# resident memory.
#
#   bench/compare.sh [BUILD_DIR]       (default: build/bench, the bench preset)
#
# Environment: RUNS (counted runs of each, default 9), DISKS (default
# "1 8 64"), SCRATCH (work folder; default a new folder in /dev/shm, else
# BUILD_DIR/compare; the file system it lies on is part of what is measured),
# KEEP=1 keeps the work folder (the images, the tars, the floor lists and every
# run's time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
tool=$build/tool/zelvrin
make_image=$build/bench/make_bench_image
floor=$build/bench/floor_writer
runs=${RUNS:-9}
sizes=${DISKS:-1 8 64}
# A tmpfs (RAM) file system by default: on a disk file system the cost of
# creating 21,504 files swamps both commands and swings from run to run with
# the journal and the write-back, for the tool and tar alike.
scratch=$(scratch_folder compare "$build/compare")

need_programs compare.sh "$tool" "$make_image" "$floor"

# hyperfine from Debian's packages; installed when missing and we may, else
# GNU time (10 ms resolution).
if ! command -v hyperfine >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  apt-get install -y -qq hyperfine >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq hyperfine >/dev/null 2>&1; } || true
fi
need_gnu_time compare.sh
if command -v hyperfine >/dev/null 2>&1; then timer=hyperfine; else timer=time; fi

rm -rf "$scratch"
mkdir -p "$scratch"
out_tool=$scratch/out-tool

# Seconds that one run of "$@" takes in the new, empty folder $1. Each run
# gets a folder of its own. On a disk file system the folders are removed only
# after the last run of an image size: removing thousands of files just before
# creating as many makes some file systems (ext4) slow to find free inodes, and
# that would measure the removal. On tmpfs each round's three folders go after
# the round instead: kept, they made every later run slower on the project's
# machine, the floor from 0.26 s in the first rounds to 0.57 s in the last of
# nine, so that the medians measured how full the file system was.
time_in() {
  local dir=$1
  shift
  mkdir "$dir"
  if [ $timer = hyperfine ]; then
    # hyperfine measures the shell it starts the command with and takes that off.
    (cd "$dir" && hyperfine --runs 1 --style none --export-csv "$scratch/run.csv" \
      "$(printf '%q ' "$@")" >/dev/null 2>&1)
    awk -F, 'NR == 2 { print $2 }' "$scratch/run.csv"
  else
    (cd "$dir" && /usr/bin/time -f %e -o "$scratch/run.txt" "$@" >/dev/null)
    tail -n 1 "$scratch/run.txt"
  fi
}


fs_type=$(df -PT "$scratch" | awk 'NR == 2 { print $2 }')
echo "timer: $timer; $runs alternating runs of each after one uncounted run;" \
  "work folder $scratch ($fs_type)"
printf '%6s %7s %9s %9s %9s %11s %9s %14s %14s\n' disks files "tool (s)" "floor (s)" \
  "tar (s)" "tool/floor" "tool/tar" "tool per disk" "tool peak RSS"
declare -A tool_per_disk tar_per_disk
for n in $sizes; do
  image=$scratch/image-$n.d88
  "$make_image" "$n" "$image" >/dev/null

  # One run to check the image and to collect the files the tool writes.
  rm -rf "$out_tool" && mkdir "$out_tool"
  status=0
  (cd "$out_tool" && "$tool" "$image" >/dev/null) || status=$?
  files=$(find "$out_tool" -mindepth 1 -maxdepth 1 -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$files" -ne $((336 * n)) ]; then
    echo "compare.sh: the tool gave status $status and $files files for $n disks" >&2
    exit 1
  fi
  tarball=$scratch/files-$n.tar
  (cd "$out_tool" && find . -mindepth 1 -maxdepth 1 -type f -printf '%P\0' | LC_ALL=C sort -z |
    tar --null --verbatim-files-from -T - -cf "$tarball")
  # The floor program's list: the size and name of every file, in name order.
  list=$scratch/files-$n.txt
  (cd "$out_tool" && find . -mindepth 1 -maxdepth 1 -type f -printf '%s %P\n' |
    LC_ALL=C sort -k 2 >"$list")

  # The tool's peak resident memory, in KiB.
  rm -rf "$out_tool" && mkdir "$out_tool"
  (cd "$out_tool" && /usr/bin/time -f %M -o "$scratch/rss.txt" "$tool" "$image" >/dev/null)
  rss=$(tail -n 1 "$scratch/rss.txt")
  rm -rf "$out_tool"

  : >"$scratch/tool-$n.txt"
  : >"$scratch/floor-$n.txt"
  : >"$scratch/tar-$n.txt"
  time_in "$scratch/warm-tool" "$tool" "$image" >/dev/null
  time_in "$scratch/warm-floor" "$floor" "$list" >/dev/null
  time_in "$scratch/warm-tar" tar -xf "$tarball" >/dev/null
  if [ "$fs_type" = tmpfs ]; then rm -rf "$scratch"/warm-*; fi
  for ((r = 0; r < runs; ++r)); do
    time_in "$scratch/run-$r-tool" "$tool" "$image" >>"$scratch/tool-$n.txt"
    time_in "$scratch/run-$r-floor" "$floor" "$list" >>"$scratch/floor-$n.txt"
    time_in "$scratch/run-$r-tar" tar -xf "$tarball" >>"$scratch/tar-$n.txt"
    if [ "$fs_type" = tmpfs ]; then rm -rf "$scratch"/run-"$r"-*; fi
  done
  rm -rf "$scratch"/warm-* "$scratch"/run-*
  tool_median=$(median <"$scratch/tool-$n.txt")
  floor_median=$(median <"$scratch/floor-$n.txt")
  tar_median=$(median <"$scratch/tar-$n.txt")

  tool_per_disk[$n]=$(awk -v t="$tool_median" -v n="$n" 'BEGIN { print t / n }')
  tar_per_disk[$n]=$(awk -v t="$tar_median" -v n="$n" 'BEGIN { print t / n }')
  printf '%6d %7d %9.4f %9.4f %9.4f %11.2f %9.2f %12.2fms %10d KiB\n' "$n" "$files" \
    "$tool_median" "$floor_median" "$tar_median" \
    "$(awk -v a="$tool_median" -v b="$floor_median" 'BEGIN { print a / b }')" \
    "$(awk -v a="$tool_median" -v b="$tar_median" 'BEGIN { print a / b }')" \
    "$(awk -v t="${tool_per_disk[$n]}" 'BEGIN { print t * 1000 }')" "$rss"
done

echo "targets at 64 disks: tool/floor <= 1.30, tool/tar <= 0.80; tool peak RSS < 4096 KiB"
if [ -n "${tool_per_disk[8]:-}" ] && [ -n "${tool_per_disk[64]:-}" ]; then
  awk -v a="${tool_per_disk[64]}" -v b="${tool_per_disk[8]}" -v c="${tar_per_disk[64]}" \
    -v d="${tar_per_disk[8]}" 'BEGIN { printf "time per disk at 64 disks / at 8 disks: tool %.2f" \
    " (target <= 1.20), tar -xf %.2f\n", a / b, c / d }'
fi
[ -n "${KEEP:-}" ] || rm -rf "$scratch"
