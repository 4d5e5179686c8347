#!/usr/bin/env bash
# Whole-process comparison on folders of many files, the most common shape of a real run:
# tolvanex against ccrypt on 20000 files of 4 KiB and on 32 files of 8 MiB, both in the
# page cache, each run from a fresh copy already on the disk. Public tools only: hyperfine.
# Usage: bench/file_sets.sh [path/to/tolvanex]
set -euo pipefail

tolvanex=$(realpath "${1:-build-release/tolvanex}")
runs=${RUNS:-3}
for tool in hyperfine ccrypt; do
    command -v "$tool" >/dev/null 2>&1 && continue
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get install -y -qq "$tool" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$tool" >/dev/null; }
    fi
    command -v "$tool" >/dev/null 2>&1 || { echo "file_sets.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-sets-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
seq 1 32 | tr '\n' ' ' > key.txt
chmod 600 key.txt
: > empty
"$tolvanex" key.txt keys.bin E empty >/dev/null

make_set() {  # name count bytes
    mkdir "$1"
    head -c $(($2 * $3)) /dev/urandom | split -a 5 -d -b "$3" - "$1/f"
}
make_set small 20000 4096
make_set large 32 $((8 << 20))

for set in small large; do
    hyperfine --style basic --runs "$runs" --export-json "$set.json" \
        --command-name tolvanex --prepare "rm -rf w; cp -r $set w; sync" "$tolvanex - keys.bin E 'w/*'" \
        --command-name ccrypt --prepare "rm -rf w; cp -r $set w; sync" "ccrypt -e -f -K 'secret passphrase' -r w" \
        >/dev/null
done

python3 - <<'PY'
import json
for name, shape in (("small", "20000 x 4 KiB"), ("large", "32 x 8 MiB")):
    t = {r["command"]: r["median"] for r in json.load(open(f"{name}.json"))["results"]}
    print(f"{shape:14s} encrypt: tolvanex {t['tolvanex']:6.2f} s, ccrypt {t['ccrypt']:6.2f} s, "
          f"ccrypt/tolvanex {t['ccrypt'] / t['tolvanex']:.2f}")
PY
