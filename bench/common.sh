# What the benchmark scripts share; sourced, not run.

# Stops the calling script ($1, its name) unless every program after it is
# built.
need_programs() {
  local script=$1
  shift
  for program in "$@"; do
    if [ ! -x "$program" ]; then
      echo "$script: build first: cmake --workflow --preset bench" >&2
      exit 1
    fi
  done
}

# Installs GNU time (/usr/bin/time) when it is missing and we may, and stops
# the calling script ($1, its name) when it is still missing.
need_gnu_time() {
  if [ ! -x /usr/bin/time ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -qq time >/dev/null 2>&1 || true
  fi
  if [ ! -x /usr/bin/time ]; then
    echo "$1: needs GNU time (/usr/bin/time, Debian package time)" >&2
    exit 1
  fi
}

# The work folder of a script: $SCRATCH when set, else a new folder named
# after $1 in /dev/shm (a tmpfs: RAM, no journal, no write-back), else $2.
scratch_folder() {
  if [ -z "${SCRATCH:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    echo "/dev/shm/zelvrin-$1-$$"
  else
    echo "${SCRATCH:-$2}"
  fi
}

# The median of the numbers on standard input, one per line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
