#!/usr/bin/env bash
# load --any of a JSON document of numbers, true, false, null and arrays against load of
# the same document with every value written as a string (the same bytes stored). Prints
# the median seconds of each, their peak resident memory, and the speed of --any as a
# share of the speed of load.
#
#   bench/load_any.sh [MB] [DIR] [RUNS]   defaults: a 100 MB document, the temporary
#                                         folder, 5 runs of each, alternating
#
# Needs a Release vornctl (make build leaves build/vornctl; VORNCTL= another) and time.
set -euo pipefail
MB=${1:-100}
BASE=${2:-${TMPDIR:-/tmp}}
RUNS=${3:-5}
VORNCTL=${VORNCTL:-$(dirname "$0")/../build/vornctl}
DIR=$(mktemp -d "$BASE/load-any-XXXXXX")
trap 'rm -rf "$DIR"' EXIT

python3 - "$MB" "$DIR" <<'PY'
import sys
mb, d = int(sys.argv[1]), sys.argv[2]
values = [b"%d.%03d", b"-%d", b"true", b"null", b"[%d, 2, 3.5, \"x\"]", b"%de10", b"false",
          b"[{\"a\": [%d]}, []]"]
with open(d + "/any.json", "wb") as a, open(d + "/str.json", "wb") as s:
    a.write(b"{")
    s.write(b"{")
    i = 0
    size = 1
    while size < mb << 20:
        k = b"key%09d" % i
        f = values[i % len(values)]
        v = f % ((i,) * f.count(b"%")) if b"%" in f else f
        # The string holds the same bytes: quotes inside it escaped.
        sv = v.replace(b"\\", b"\\\\").replace(b'"', b'\\"')
        sep = b"," if i else b""
        a.write(sep + b'"' + k + b'":' + v)
        s.write(sep + b'"' + k + b'":"' + sv + b'"')
        size += len(k) + len(v) + 4
        i += 1
    a.write(b"}\n")
    s.write(b"}\n")
print("pairs:", i)
PY
cat "$DIR/any.json" "$DIR/str.json" > /dev/null
run() {
  local name=$1; shift
  rm -f "$DIR/out.vorn"
  /usr/bin/time -a -f "%e %M" -o "$DIR/$name.t" "$@"
}
for i in $(seq "$RUNS"); do
  for turn in 0 1; do
    if [ $(( (i + turn) % 2 )) = 0 ]; then
      run load_any sh -c "'$VORNCTL' load --any '$DIR/out.vorn' < '$DIR/any.json'"
    else
      run load_strings sh -c "'$VORNCTL' load '$DIR/out.vorn' < '$DIR/str.json'"
    fi
  done
done
echo "document: $(du -h "$DIR/any.json" | cut -f1) (--any), $(du -h "$DIR/str.json" | cut -f1) (strings)"
python3 - "$DIR" <<'PY'
import statistics, sys
d = sys.argv[1]
def runs(n):
    return [tuple(map(float, l.split())) for l in open(f"{d}/{n}.t") if l.strip()]
m = {}
for name in ["load_any", "load_strings"]:
    r = runs(name)
    m[name] = statistics.median(t for t, _ in r)
    print("%-13s %7.2f s (%s)  peak %8d KiB" % (name, m[name], " ".join("%.2f" % t for t, _ in r),
                                               max(k for _, k in r)))
print("speed of load --any: %.0f %% of load's" % (100 * m["load_strings"] / m["load_any"]))
PY
