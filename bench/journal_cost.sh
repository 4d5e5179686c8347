#!/usr/bin/env bash
# What the run journal costs: tolvanex on one file with the journal on and switched off
# (TOLVANEX_JOURNAL=off), both directions. The runs alternate, on and off, each on a fresh
# copy already on the disk, so that the noise of a shared machine falls on both alike; the
# median and the fastest run of each are shown. With a third argument, a build from before
# the journal existed runs in the same rounds, so that the cost shows against it too.
# Usage: bench/journal_cost.sh [path/to/tolvanex] [size in MiB, default 256]
# [path/to/earlier/tolvanex]   (RUNS=n rounds, default 9)
set -euo pipefail

tolvanex=$(realpath "${1:-build-release/tolvanex}")
mib=${2:-256}
runs=${RUNS:-9}
earlier=${3:+$(realpath "$3")}

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-journal-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The journal lives beside the file, on the same disk.
export XDG_STATE_HOME="$work/state"

head -c $((mib << 20)) /dev/urandom > plain
head -c 40960 /dev/urandom > keys.bin
cp plain work && TOLVANEX_JOURNAL=off "$tolvanex" - keys.bin E work >/dev/null && mv work cipher

seconds() { date +%s.%N; }
: > times.txt
for ((i = 0; i < runs; i++)); do
    for direction in E D; do
        for journal in on off; do
            if [ "$direction" = E ]; then cp plain work; else cp cipher work; fi
            sync
            start=$(seconds)
            TOLVANEX_JOURNAL=$journal "$tolvanex" - keys.bin "$direction" work >/dev/null
            echo "$direction $journal $(echo "$(seconds) - $start" | bc)" >> times.txt
        done
        if [ -n "$earlier" ]; then
            if [ "$direction" = E ]; then cp plain work; else cp cipher work; fi
            sync
            start=$(seconds)
            "$earlier" - keys.bin "$direction" work >/dev/null
            echo "$direction earlier $(echo "$(seconds) - $start" | bc)" >> times.txt
        fi
    done
done

python3 - "$mib" <<'PY'
import statistics, sys
t = {}
for line in open("times.txt"):
    d, j, s = line.split()
    t.setdefault((d, j), []).append(float(s))
print(f"file: {sys.argv[1]} MiB, output to /dev/null, {len(t[('E', 'on')])} alternating runs each")
for d, name in (("E", "encrypt"), ("D", "decrypt")):
    on, off = t[(d, "on")], t[(d, "off")]
    mon, moff = statistics.median(on), statistics.median(off)
    print(f"  {name}: journal median {mon:.3f} s (fastest {min(on):.3f}), off median {moff:.3f} s "
          f"(fastest {min(off):.3f}); cost {100 * (mon / moff - 1):+.1f} % by medians, "
          f"{100 * (min(on) / min(off) - 1):+.1f} % by the fastest")
    if (d, "earlier") in t:
        e = t[(d, "earlier")]
        print(f"  {name}: the earlier build median {statistics.median(e):.3f} s (fastest {min(e):.3f}); "
              f"journal on against it {100 * (mon / statistics.median(e) - 1):+.1f} % by medians, "
              f"{100 * (min(on) / min(e) - 1):+.1f} % by the fastest")
PY
