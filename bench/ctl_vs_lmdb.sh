#!/usr/bin/env bash
# vornctl's file tools side by side with lmdb-utils on the same pairs (16-byte keys,
# 100-byte values): load, dump (both in hex), compact/copy, info/stat. Prints seconds and
# peak resident memory of each run and the ratio vornctl / LMDB tool.
#
#   bench/ctl_vs_lmdb.sh [PAIRS] [DIR] [RUNS]   defaults: 10000000 pairs, the temporary
#                                               folder, 5 runs of each, alternating
#
# Needs a Release vornctl (make build leaves build/vornctl; VORNCTL= another) and
# lmdb-utils (apt-get install lmdb-utils).
set -euo pipefail
N=${1:-10000000}
BASE=${2:-${TMPDIR:-/tmp}}
RUNS=${3:-5}
VORNCTL=${VORNCTL:-$(dirname "$0")/../build/vornctl}
for t in mdb_load mdb_dump mdb_copy mdb_stat python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t (apt-get install lmdb-utils time)"; exit 1; }
done
DIR=$(mktemp -d "$BASE/ctl-vs-lmdb-XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# The same pairs in both input forms, keys in order: big-endian counters, so binary.
python3 - "$N" "$DIR" <<'PY'
import sys
n, d = int(sys.argv[1]), sys.argv[2]
val = lambda i: (b"%010d" % i) * 10
with open(d + "/in.json", "w") as j, open(d + "/in.mdb", "w") as m:
    m.write("VERSION=3\nformat=bytevalue\ntype=btree\nmapsize=%d\nHEADER=END\n" % (n * 400 + (1 << 30)))
    j.write("{")
    for i in range(n):
        k = i.to_bytes(16, "big").hex()
        v = val(i).hex()
        if i:
            j.write(",")
        j.write('"%s":"%s"' % (k, v))
        m.write(" %s\n %s\n" % (k, v))
    j.write("}\n")
    m.write("DATA=END\n")
PY

# The file's pages out of the page cache (only this file's: no root needed, nobody
# else's cache is touched).
uncache() {
  python3 -c "import os,sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)" "$@"
}

# run NAME CMD...: one run's seconds and peak RSS in KiB, added to $DIR/NAME.t
run() {
  local name=$1; shift
  sync
  /usr/bin/time -a -f "%e %M" -o "$DIR/$name.t" "$@"
}
# Medians of the runs of each name, and the ratio of two medians.
report() {
  python3 - "$DIR" "$@" <<'PY'
import statistics, sys
d, pairs = sys.argv[1], sys.argv[2:]
def runs(n):
    return [tuple(map(float, l.split())) for l in open(f"{d}/{n}.t") if l.strip()]
for a, b, label in zip(pairs[0::3], pairs[1::3], pairs[2::3]):
    ra, rb = runs(a), runs(b)
    ma, mb = statistics.median(t for t, _ in ra), statistics.median(t for t, _ in rb)
    print("%-20s %8.2f s (%s) %8d KiB   %-14s %8.2f s (%s) %8d KiB   ratio %.2f" % (
        a, ma, " ".join("%.2f" % t for t, _ in ra), max(m for _, m in ra),
        b, mb, " ".join("%.2f" % t for t, _ in rb), max(m for _, m in rb),
        ma / mb if mb else float("inf")))
PY
}

echo "pairs: $N, runs: $RUNS"
for i in $(seq "$RUNS"); do
  # Which tool goes first alternates from run to run.
  for turn in 0 1; do
    if [ $(( (i + turn) % 2 )) = 1 ]; then
      rm -f "$DIR/v.vorn"
      run vornctl_load sh -c "'$VORNCTL' --hex load '$DIR/v.vorn' < '$DIR/in.json'"
    else
      rm -rf "$DIR/l"; mkdir "$DIR/l"
      run mdb_load sh -c "mdb_load -f '$DIR/in.mdb' '$DIR/l'"
    fi
  done
done
for i in $(seq "$RUNS"); do
  for turn in 0 1; do
    if [ $(( (i + turn) % 2 )) = 1 ]; then
      run vornctl_dump sh -c "'$VORNCTL' --hex dump '$DIR/v.vorn' > /dev/null"
      rm -f "$DIR/v2.vorn"
      run vornctl_compact "$VORNCTL" compact "$DIR/v.vorn" "$DIR/v2.vorn"
      run vornctl_info sh -c "'$VORNCTL' info '$DIR/v.vorn' > /dev/null"
      run vornctl_check sh -c "'$VORNCTL' check '$DIR/v.vorn' > /dev/null"
      uncache "$DIR/v.vorn"
      run vornctl_check_cold sh -c "'$VORNCTL' check '$DIR/v.vorn' > /dev/null"
    else
      run mdb_dump sh -c "mdb_dump '$DIR/l' > /dev/null"
      rm -rf "$DIR/l2"; mkdir "$DIR/l2"
      run mdb_copy_c mdb_copy -c "$DIR/l" "$DIR/l2"
      run mdb_stat_a sh -c "mdb_stat -a '$DIR/l' > /dev/null"
      run cat_file sh -c "cat '$DIR/v.vorn' > /dev/null"
      uncache "$DIR/v.vorn"
      run cat_file_cold sh -c "cat '$DIR/v.vorn' > /dev/null"
    fi
  done
done
echo "medians (the runs in brackets), the largest peak RSS; ratio vornctl / LMDB tool, target <= 1.0:"
report vornctl_load mdb_load load vornctl_dump mdb_dump dump \
  vornctl_compact mdb_copy_c compact vornctl_info mdb_stat_a info \
  vornctl_check cat_file "check/cat warm" vornctl_check_cold cat_file_cold "check/cat cold"
echo "check's read speed cold, as a share of cat's: 1 / the last ratio (target >= 0.5)"
ls -l "$DIR/v.vorn" "$DIR/v2.vorn" "$DIR/l/data.mdb" "$DIR/l2/data.mdb" | awk '{print $5, $9}'
