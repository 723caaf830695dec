#!/usr/bin/env bash
# vornctl diff of two files against what a user would do without it: a plain diff of
# both dumps, and a cmp (and a diff) of mdb_dump's output of the same pairs in LMDB.
# The files hold PAIRS pairs (14-byte keys, 100-byte values) in one bucket; B differs
# from A in 1 % of them: 0.5 % values changed, 0.25 % gone, 0.25 % added. Prints seconds
# and peak resident memory of each run and each tool's ratio to vornctl diff.
#
#   bench/diff_vs_dump.sh [PAIRS] [DIR] [RUNS]   defaults: 10000000 pairs, the temporary
#                                                folder, 3 runs of each, alternating
#
# Needs a Release vornctl (make build leaves build/vornctl; VORNCTL= another), lmdb-utils
# and time (apt-get install lmdb-utils time).
set -euo pipefail
N=${1:-10000000}
BASE=${2:-${TMPDIR:-/tmp}}
RUNS=${3:-3}
VORNCTL=${VORNCTL:-$(dirname "$0")/../build/vornctl}
for t in mdb_load mdb_dump python3 /usr/bin/time cmp diff; do
  command -v "$t" >/dev/null || { echo "missing: $t (apt-get install lmdb-utils time)"; exit 1; }
done
DIR=$(mktemp -d "$BASE/diff-vs-dump-XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# Both sides in both input forms, keys in order.
python3 - "$N" "$DIR" <<'PY'
import sys
n, d = int(sys.argv[1]), sys.argv[2]
def pairs(side):
    for i in range(n):
        k = b"k%013d" % (2 * i)
        v = (b"%010d" % i) * 10
        if side == "b":
            r = i % 400
            if r in (7, 107):          # changed
                v = v[:50] + b"CHANGED..." + v[60:]
            elif r == 207:             # gone
                continue
            elif r == 307:             # added, after this one
                yield k, v
                yield b"k%013d" % (2 * i + 1), b"new" * 33 + b"!"
                continue
        yield k, v
for side in "ab":
    with open(f"{d}/{side}.json", "wb") as j, open(f"{d}/{side}.mdb", "wb") as m:
        m.write(b"VERSION=3\nformat=bytevalue\ntype=btree\nmapsize=%d\nHEADER=END\n" %
                (n * 400 + (1 << 30)))
        j.write(b'{"data":{')
        first = True
        for k, v in pairs(side):
            if not first:
                j.write(b",")
            first = False
            j.write(b'"%s":"%s"' % (k, v))
            m.write(b" %s\n %s\n" % (k.hex().encode(), v.hex().encode()))
        j.write(b"}}\n")
        m.write(b"DATA=END\n")
PY
for side in a b; do
  "$VORNCTL" load "$DIR/$side.vorn" < "$DIR/$side.json"
  mkdir "$DIR/$side.lmdb"
  mdb_load -f "$DIR/$side.mdb" "$DIR/$side.lmdb"
  rm -f "$DIR/$side.json" "$DIR/$side.mdb"
done

# Each run starts with its files in the page cache: the big runs before it may have
# pushed them out, and a read from the disk would measure the disk.
warm() {
  case $1 in
    *mdb*) cat "$DIR"/a.lmdb/data.mdb "$DIR"/b.lmdb/data.mdb > /dev/null ;;
    *) cat "$DIR"/a.vorn "$DIR"/b.vorn > /dev/null ;;
  esac
}
run() {
  local name=$1; shift
  warm "$name"
  /usr/bin/time -a -f "%e %M" -o "$DIR/$name.t" "$@"
}

echo "pairs: $N, runs: $RUNS; file sizes: $(du -sh "$DIR/a.vorn" | cut -f1) (vorn), $(du -sh "$DIR/a.lmdb" | cut -f1) (lmdb)"
for i in $(seq "$RUNS"); do
  for turn in 0 1 2 3; do
    case $(( (i + turn) % 4 )) in
      0) run vornctl_diff sh -c "'$VORNCTL' diff '$DIR/a.vorn' '$DIR/b.vorn' > '$DIR/vd.out'; [ \$? = 1 ]" ;;
      1) run diff_of_dumps bash -c "diff <('$VORNCTL' dump '$DIR/a.vorn') <('$VORNCTL' dump '$DIR/b.vorn') > /dev/null; [ \$? = 1 ]" ;;
      2) run cmp_mdb_dump bash -c "cmp <(mdb_dump '$DIR/a.lmdb' 2>/dev/null) <(mdb_dump '$DIR/b.lmdb' 2>/dev/null) > /dev/null 2>&1; [ \$? = 1 ]" ;;
      3) run diff_mdb_dump bash -c "diff <(mdb_dump '$DIR/a.lmdb') <(mdb_dump '$DIR/b.lmdb') > /dev/null; [ \$? = 1 ]" ;;
    esac
  done
  # Equal files: every tool reads both whole (cmp stops at the first difference above).
  for turn in 0 1; do
    if [ $(( (i + turn) % 2 )) = 0 ]; then
      run vornctl_diff_equal "$VORNCTL" diff "$DIR/a.vorn" "$DIR/a.vorn"
    else
      run cmp_mdb_dump_equal bash -c "cmp <(mdb_dump '$DIR/a.lmdb') <(mdb_dump '$DIR/a.lmdb')"
    fi
  done
done
echo "differences found by vornctl diff: $(wc -l < "$DIR/vd.out")"
python3 - "$DIR" <<'PY'
import statistics, sys
d = sys.argv[1]
def runs(n):
    return [tuple(map(float, l.split())) for l in open(f"{d}/{n}.t") if l.strip()]
base = statistics.median(t for t, _ in runs("vornctl_diff"))
for name in ["vornctl_diff", "diff_of_dumps", "cmp_mdb_dump", "diff_mdb_dump", "",
             "vornctl_diff_equal", "cmp_mdb_dump_equal"]:
    if not name:
        base = statistics.median(t for t, _ in runs("vornctl_diff_equal"))
        print("equal files:")
        continue
    r = runs(name)
    m = statistics.median(t for t, _ in r)
    print("%-18s %8.2f s (%s)  peak %8d KiB  %.2fx the time of vornctl diff" % (
        name, m, " ".join("%.2f" % t for t, _ in r), max(k for _, k in r),
        m / base if base else float("inf")))
PY
