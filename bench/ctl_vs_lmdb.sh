#!/usr/bin/env bash
# vornctl's file tools side by side with lmdb-utils on the same pairs (16-byte keys,
# 100-byte values): load, dump (both in hex), compact/copy, info/stat. Prints seconds and
# peak resident memory of each run and the ratio vornctl / LMDB tool.
#
#   bench/ctl_vs_lmdb.sh [PAIRS] [DIR]     defaults: 10000000 pairs, the temporary folder
#
# Needs a Release vornctl (make build leaves build/vornctl; VORNCTL= another) and
# lmdb-utils (apt-get install lmdb-utils).
set -euo pipefail
N=${1:-10000000}
BASE=${2:-${TMPDIR:-/tmp}}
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

# run NAME CMD...: seconds and peak RSS in KiB, into $DIR/NAME.t
run() {
  local name=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$DIR/$name.t" "$@"
  read -r secs rss < "$DIR/$name.t"
  printf "%-22s %9.2f s %10d KiB\n" "$name" "$secs" "$rss"
}
ratio() {
  read -r a _ < "$DIR/$1.t"; read -r b _ < "$DIR/$2.t"
  python3 -c "import sys; a,b=float('$a'),float('$b'); print('%-22s %9.2f' % ('$3', a / b if b else float('inf')))"
}

echo "pairs: $N"
run vornctl_load  sh -c "'$VORNCTL' --hex load '$DIR/v.vorn' < '$DIR/in.json'"
mkdir "$DIR/l"
run mdb_load      sh -c "mdb_load -f '$DIR/in.mdb' '$DIR/l'"
run vornctl_dump  sh -c "'$VORNCTL' --hex dump '$DIR/v.vorn' > /dev/null"
run mdb_dump      sh -c "mdb_dump '$DIR/l' > /dev/null"
run vornctl_compact "$VORNCTL" compact "$DIR/v.vorn" "$DIR/v2.vorn"
mkdir "$DIR/l2"
run mdb_copy_c    mdb_copy -c "$DIR/l" "$DIR/l2"
run vornctl_info  sh -c "'$VORNCTL' info '$DIR/v.vorn' > /dev/null"
run mdb_stat_a    sh -c "mdb_stat -a '$DIR/l' > /dev/null"
run vornctl_check sh -c "'$VORNCTL' check '$DIR/v.vorn' > /dev/null"
run cat_file      sh -c "cat '$DIR/v.vorn' > /dev/null"
echo "ratios (vornctl / LMDB tool; target <= 1.0):"
ratio vornctl_load mdb_load load
ratio vornctl_dump mdb_dump dump
ratio vornctl_compact mdb_copy_c compact
ratio vornctl_info mdb_stat_a info
ratio vornctl_check cat_file "check / cat (warm)"
ls -l "$DIR/v.vorn" "$DIR/v2.vorn" "$DIR/l/data.mdb" "$DIR/l2/data.mdb" | awk '{print $5, $9}'
