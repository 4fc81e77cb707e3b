#!/usr/bin/env bash
# The cost of a run on the two images whose damage makes every scan long (see
# bench/bench_data.h): (a) one track of 64,000 16-byte records under all 164
# entries of a disk's track table, and 336 files of 255 sectors on it; (b) 64
# disks whose every track's scan runs on through a region of 65,536 tiny
# records at the end of the file. For each image: the tool itself (time, peak
# resident memory), and reader_walk, which makes the tool's reader calls with
# the salvage of damaged files (every remaining sector of a short file read
# with ReadSector). Goals: the tool under 2 s on (a) and under 30 s on (b),
# peak resident memory under 8 MiB.
#
#   bench/crafted.sh [BUILD_DIR]       (default: build/bench, the bench preset)
#
# Environment: RUNS (runs of each, default 3; the median time and the largest
# memory are shown), SCRATCH (work folder; default a new folder in /dev/shm),
# KEEP=1 keeps the work folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
tool=$build/tool/zelvrin
make_image=$build/bench/make_bench_image
walk=$build/bench/reader_walk
runs=${RUNS:-3}
scratch=$(scratch_folder crafted "$build/crafted")

if [ ! -x "$tool" ] || [ ! -x "$make_image" ] || [ ! -x "$walk" ]; then
  echo "crafted.sh: build first: cmake --workflow --preset bench" >&2
  exit 1
fi
need_gnu_time crafted.sh

rm -rf "$scratch"
mkdir -p "$scratch"
largest() { sort -g | tail -n 1; }

# Runs "$@" RUNS times in fresh folders; prints the median seconds and the
# largest peak resident memory in KiB, and keeps the last run's standard
# output. The tool's status is 2 on these images (they are damaged) and is not
# looked at.
measure() {
  : >"$scratch/times"
  : >"$scratch/rss"
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    (cd "$scratch/out" && /usr/bin/time -f '%e %M' -o "$scratch/one" "$@" >"$scratch/stdout" 2>/dev/null) ||
      true
    # GNU time puts "Command exited with non-zero status" on a line before.
    read -r seconds kib < <(tail -n 1 "$scratch/one")
    echo "$seconds" >>"$scratch/times"
    echo "$kib" >>"$scratch/rss"
  done
  echo "$(median <"$scratch/times") $(largest <"$scratch/rss")"
}

echo "$runs runs each; work folder $scratch ($(df -PT "$scratch" | awk 'NR == 2 { print $2 }'))"
printf '%-13s %8s %9s %12s %9s %12s %8s   %s\n' image bytes "tool (s)" "tool RSS" \
  "walk (s)" "walk RSS" lookups "goals for the tool"
for kind in shared-track run-on; do
  image=$scratch/$kind.d88
  "$make_image" "$kind" "$image" >/dev/null
  read -r tool_s tool_kib < <(measure "$tool" "$image")
  read -r walk_s walk_kib < <(measure "$walk" "$image")
  lookups=$(sed -n 's/.* \([0-9]*\) lookups.*/\1/p' "$scratch/stdout")
  goal=$([ "$kind" = shared-track ] && echo "2 s" || echo "30 s")
  printf '%-13s %8d %9.2f %8d KiB %9.2f %8d KiB %8d   under %s, RSS under 8192 KiB\n' "$kind" \
    "$(stat -c %s "$image")" "$tool_s" "$tool_kib" "$walk_s" "$walk_kib" "$lookups" "$goal"
done
[ -n "${KEEP:-}" ] || rm -rf "$scratch"
