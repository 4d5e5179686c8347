#!/usr/bin/env bash
# Whole-process comparison on one file: tolvanex against ccrypt, the nearest tool that also
# rewrites files in place with a table-driven block cipher in cipher feedback, plus the cost
# of the progress rows on a terminal and the peak memory. Public tools only: hyperfine and
# /usr/bin/time. Usage: bench/compare.sh [path/to/tolvanex] [size in MiB, default 256]
set -euo pipefail

tolvanex=$(realpath "${1:-build-release/tolvanex}")
mib=${2:-256}
runs=${RUNS:-5}

need() {
    command -v "$1" >/dev/null 2>&1 && return
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get install -y -qq "$2" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$2" >/dev/null; }
    fi
    command -v "$1" >/dev/null 2>&1 || { echo "compare.sh needs $1 (Debian package $2)" >&2; exit 1; }
}
need hyperfine hyperfine
need ccrypt ccrypt
need script bsdutils
[ -x /usr/bin/time ] || need time time

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((mib << 20)) /dev/urandom > plain
seq 1 32 | tr '\n' ' ' > key.txt
chmod 600 key.txt
: > empty
"$tolvanex" key.txt keys.bin E empty >/dev/null   # makes keys.bin
cp plain work && "$tolvanex" - keys.bin E work >/dev/null && mv work cipher
cp plain work && ccrypt -e -f -K 'secret passphrase' work && mv work.cpt cipher.cpt

# Each run starts from a fresh copy that is already on the disk: the copy's own write-back
# and journal work (on a file system mounted with discard, the blocks freed by replacing the
# previous copy) would otherwise fall into the next flush, which only tolvanex makes.
hyperfine --style basic --runs "$runs" --export-json times.json \
    --command-name tolvanex-encrypt --prepare "cp plain work; sync" "$tolvanex - keys.bin E work" \
    --command-name ccrypt-encrypt --prepare "cp plain work; rm -f work.cpt; sync" "ccrypt -e -f -K 'secret passphrase' work" \
    --command-name tolvanex-decrypt --prepare "cp cipher work; sync" "$tolvanex - keys.bin D work" \
    --command-name ccrypt-decrypt --prepare "cp cipher.cpt work.cpt; rm -f work; sync" "ccrypt -d -f -K 'secret passphrase' work.cpt" \
    --command-name tolvanex-encrypt-terminal --prepare "cp plain work; sync" \
        "script -qec '$tolvanex - keys.bin E work' /dev/null" \
    --command-name tolvanex-encrypt-null-in-script --prepare "cp plain work; sync" \
        "script -qec '$tolvanex - keys.bin E work >/dev/null' /dev/null" \
    >/dev/null

cp plain work
/usr/bin/time -f "%M" -o rss.txt "$tolvanex" - keys.bin E work >/dev/null
cp cipher work
/usr/bin/time -f "%M" -o rss-dec.txt "$tolvanex" - keys.bin D work >/dev/null

python3 - "$mib" <<'PY'
import json, sys
mib = int(sys.argv[1])
t = {r["command"]: r["median"] for r in json.load(open("times.json"))["results"]}
rate = lambda name: mib * 1.048576 / t[name]
print(f"file: {mib} MiB in the page cache, output to /dev/null, median of the runs")
for name in ("tolvanex-encrypt", "ccrypt-encrypt", "tolvanex-decrypt", "ccrypt-decrypt"):
    print(f"  {name:18s} {t[name]:7.3f} s  {rate(name):8.1f} MB/s")
print(f"encrypt ratio tolvanex/ccrypt: {t['ccrypt-encrypt'] / t['tolvanex-encrypt']:.2f}x")
print(f"decrypt ratio tolvanex/ccrypt: {t['ccrypt-decrypt'] / t['tolvanex-decrypt']:.2f}x")
cost = t["tolvanex-encrypt-terminal"] / t["tolvanex-encrypt-null-in-script"] - 1
print(f"progress rows on a terminal cost: {100 * cost:+.1f} % against /dev/null")
print(f"peak memory: encrypt {int(open('rss.txt').read()) / 1024:.1f} MiB, "
      f"decrypt {int(open('rss-dec.txt').read()) / 1024:.1f} MiB")
PY
