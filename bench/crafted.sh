#!/usr/bin/env bash
# The cost of a run on the images whose damage makes every scan long (see
# bench/bench_data.h): (a) shared-track, one track of 64,000 16-byte records
# under all 164 entries of a disk's track table, and 336 files of 255 sectors
# on it; (b) run-on, 64 disks whose every track's scan runs on through a
# region of 65,536 tiny records at the end of the file; (c) shared-tail, 64
# small disks whose tracks start at the end of their disk, so that every scan
# runs on into a tail of 65,536 records of 1,400 bytes with as many IDs, none
# of them sought (92 MB); (d) run-on-files, (b) with the first sector of every
# file there, announcing 65,535 bytes; (e) many-runs, one disk whose first 90
# tracks each hold 65,536 tiny records of their own, 5.9 million in all, all
# of them walked (94 MB); (f) chains-8, chains-24 and chains-64, 64 disks of
# 64 KiB whose tracks each start with one record that leads, through one
# record per later disk, into one of K interleaved chains of 65,536 records
# after the last disk, consecutive slots reading tracks of different chains
# (12.6, 29.4 and 71.3 MB). For each image: the tool itself (time,
# peak resident memory), reader_walk, which makes the tool's reader calls with
# the salvage of damaged files (every remaining sector of a short file read
# with ReadSector), and zelvrin-pack IMAGE NEW with nothing edited. Goals:
# the tool under 2 s and 64 MiB of peak resident memory, zelvrin-pack under
# 5 s and 128 MiB.
#
#   bench/crafted.sh [BUILD_DIR]       (default: build/bench, the bench preset)
#
# Environment: RUNS (runs of each, default 3; the median time and the largest
# memory are shown), KINDS (default "shared-track run-on shared-tail
# run-on-files many-runs chains-8 chains-24 chains-64"), SCRATCH (work folder; default a new folder in /dev/shm),
# KEEP=1 keeps the work folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
tool=$build/tool/zelvrin
pack=$build/pack/zelvrin-pack
make_image=$build/bench/make_bench_image
walk=$build/bench/reader_walk
runs=${RUNS:-3}
kinds=${KINDS:-shared-track run-on shared-tail run-on-files many-runs chains-8 chains-24 chains-64}
scratch=$(scratch_folder crafted "$build/crafted")

need_programs crafted.sh "$tool" "$pack" "$make_image" "$walk"
need_gnu_time crafted.sh

rm -rf "$scratch"
mkdir -p "$scratch"
largest() { sort -g | tail -n 1; }

# Runs "$@" RUNS times, each in a fresh empty folder (so that zelvrin-pack
# finds no edited file); prints the median seconds and the largest peak
# resident memory in KiB, and keeps the last run's standard output. The
# tool's status is 2 on these images (they are damaged) and is not looked at.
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
  rm -rf "$scratch/out"
  echo "$(median <"$scratch/times") $(largest <"$scratch/rss")"
}

echo "$runs runs each; work folder $scratch ($(df -PT "$scratch" | awk 'NR == 2 { print $2 }'))"
printf '%-13s %9s %8s %10s %8s %10s %8s %8s %10s\n' image bytes "tool (s)" "tool RSS" \
  "walk (s)" "walk RSS" lookups "pack (s)" "pack RSS"
for kind in $kinds; do
  image=$scratch/$kind.d88
  "$make_image" "$kind" "$image" >/dev/null
  read -r tool_s tool_kib < <(measure "$tool" "$image")
  read -r walk_s walk_kib < <(measure "$walk" "$image")
  lookups=$(sed -n 's/.* \([0-9]*\) lookups.*/\1/p' "$scratch/stdout")
  read -r pack_s pack_kib < <(measure "$pack" "$image" new.d88)
  printf '%-13s %9d %8.2f %6d KiB %8.2f %6d KiB %8d %8.2f %6d KiB\n' "$kind" \
    "$(stat -c %s "$image")" "$tool_s" "$tool_kib" "$walk_s" "$walk_kib" "$lookups" "$pack_s" \
    "$pack_kib"
  rm -f "$image"
done
echo "goals: tool under 2 s and under 65536 KiB, zelvrin-pack under 5 s and under 131072 KiB"
[ -n "${KEEP:-}" ] || rm -rf "$scratch"
