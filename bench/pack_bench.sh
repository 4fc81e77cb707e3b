#!/usr/bin/env bash
# zelvrin-pack on an image of 64 full disks (21,504 files, bench/make_bench_image
# 64): with one file edited, and with every file edited. Prints the median
# time of alternating runs and the peak resident memory of each case; exits 1
# when a peak reaches 64 MiB.
#
#   bench/pack_bench.sh [BUILD_DIR]   (default: build/bench, the bench preset)
#
# Environment: RUNS (counted runs of each, default 5), BASELINE (another
# zelvrin-pack, an older build say, timed alternately with this one on the
# same folders), SCRATCH (work folder; default a new folder in /dev/shm),
# KEEP=1 keeps the work folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
tool=$build/tool/zelvrin
pack=$build/pack/zelvrin-pack
make_image=$build/bench/make_bench_image
edit=$build/bench/edit_files
runs=${RUNS:-5}
baseline=${BASELINE:-}
need_programs pack_bench.sh "$tool" "$pack" "$make_image" "$edit"
need_gnu_time pack_bench.sh
scratch=$(scratch_folder pack "$build/pack-bench")
rm -rf "$scratch"
mkdir -p "$scratch/one" "$scratch/every"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT

image=$scratch/image-64.d88
"$make_image" 64 "$image" >/dev/null
(cd "$scratch/one" && "$tool" "$image" >/dev/null)
(cd "$scratch/every" && "$tool" "$image" >/dev/null)
"$edit" "$scratch/one/A000"
(cd "$scratch/every" && find . -mindepth 1 -maxdepth 1 -type f -printf '%P\0' |
  xargs -0 "$edit")

# Seconds and peak KiB of one run of the packer $1 in folder $2.
run() {
  rm -f "$scratch/new.d88"
  (cd "$2" && /usr/bin/time -f '%e %M' -o "$scratch/time.txt" "$1" "$image" ../new.d88 >/dev/null 2>&1)
  tail -n 1 "$scratch/time.txt"
}

programs=("$pack")
labels=("zelvrin-pack")
if [ -n "$baseline" ]; then
  programs+=("$baseline")
  labels+=("baseline")
fi
status=0
echo "$runs alternating runs of each after one uncounted run; work folder $scratch"
for case in one every; do
  for i in "${!programs[@]}"; do
    run "${programs[$i]}" "$scratch/$case" >/dev/null
    : >"$scratch/$case-$i.txt"
  done
  for ((r = 0; r < runs; ++r)); do
    for i in "${!programs[@]}"; do run "${programs[$i]}" "$scratch/$case" >>"$scratch/$case-$i.txt"; done
  done
  for i in "${!programs[@]}"; do
    seconds=$(awk '{ print $1 }' "$scratch/$case-$i.txt" | median)
    kib=$(awk '{ print $2 }' "$scratch/$case-$i.txt" | sort -n | tail -n 1)
    edited=$([ "$case" = one ] && echo "one file edited" || echo "every file edited")
    printf '%-13s %-18s %6.2f s  peak %7d KiB\n' "${labels[$i]}" "$edited" "$seconds" "$kib"
    if [ "$i" -eq 0 ] && [ "$kib" -ge 65536 ]; then status=1; fi
  done
done
echo "target: peak resident memory of zelvrin-pack below 65536 KiB (64 MiB) whatever the edits"
exit $status
