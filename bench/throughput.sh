#!/usr/bin/env bash
# Throughput against file size and against cores, for the plot in docs/performance.md:
# tolvanex and ccrypt in both directions, and the in-place I/O floor (dd reading, writing
# back and flushing the same file, which any in-place tool must at least do). Each figure is
# the median of hyperfine's runs, each on a fresh copy already on the disk, in the page
# cache. Writes one CSV row per figure: series,axis,x,seconds,MB/s.
# Usage: bench/throughput.sh [path/to/tolvanex] [out.csv]
#   SIZES (MiB, default "1 4 16 64 256"), CORES (default "1 2 4 8" and all usable),
#   CORE_MIB (file size for the cores axis, default 64), RUNS (default 3)
set -euo pipefail

tolvanex=$(realpath "${1:-build-release/tolvanex}")
out=$(realpath -m "${2:-throughput.csv}")
sizes=${SIZES:-1 4 16 64 256}
coreMib=${CORE_MIB:-64}
runs=${RUNS:-3}

for tool in hyperfine ccrypt taskset; do
    command -v "$tool" >/dev/null 2>&1 || { echo "throughput.sh needs $tool" >&2; exit 1; }
done

# The usable cores, in order; the cores axis takes the first n of them.
mapfile -t usable < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
cores=${CORES:-"1 2 4 8 ${#usable[@]}"}

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-throughput-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_STATE_HOME="$work/state"  # the journal beside the file, on the same disk
seq 1 32 | tr '\n' ' ' > key.txt
chmod 600 key.txt
: > empty
"$tolvanex" key.txt keys.bin E empty >/dev/null
pass='secret passphrase'

# measure SERIES AXIS X MIB PREFIX: times the series' command on a MIB-MiB file, run under
# PREFIX (a taskset or nothing), and appends its row.
measure() {
    local series=$1 axis=$2 x=$3 mib=$4 prefix=$5 prepare command
    case $series in
        "tolvanex encrypt") prepare="cp plain work; sync"; command="$prefix $tolvanex - keys.bin E work" ;;
        "tolvanex decrypt") prepare="cp cipher work; sync"; command="$prefix $tolvanex - keys.bin D work" ;;
        "ccrypt encrypt") prepare="cp plain work; rm -f work.cpt; sync"
            command="$prefix ccrypt -e -f -K '$pass' work" ;;
        "ccrypt decrypt") prepare="cp cipher.cpt work.cpt; rm -f work; sync"
            command="$prefix ccrypt -d -f -K '$pass' work.cpt" ;;
        "in-place I/O floor") prepare="cp plain work; sync"
            command="$prefix dd if=work of=work bs=4M conv=notrunc,fdatasync status=none" ;;
    esac
    hyperfine --style none --runs "$runs" --export-json one.json --prepare "$prepare" "$command" >/dev/null
    python3 - "$series" "$axis" "$x" "$mib" >>"$out" <<'PY'
import json, sys
series, axis, x, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
median = json.load(open("one.json"))["results"][0]["median"]
print(f"{series},{axis},{x},{median:.4f},{mib * 1.048576 / median:.1f}")
PY
}

# prepare_files MIB: the plaintext and both ciphertexts of a MIB-MiB file.
prepare_files() {
    head -c $(($1 << 20)) /dev/urandom > plain
    cp plain work && "$tolvanex" - keys.bin E work >/dev/null && mv work cipher
    cp plain work && ccrypt -e -f -K "$pass" work && mv work.cpt cipher.cpt
}

series=("tolvanex encrypt" "tolvanex decrypt" "ccrypt encrypt" "ccrypt decrypt" "in-place I/O floor")
echo "series,axis,x,seconds,MB/s" > "$out"
for mib in $sizes; do
    prepare_files "$mib"
    for s in "${series[@]}"; do measure "$s" size "$mib" "$mib" ""; done
done
prepare_files "$coreMib"
for n in $cores; do
    [ "$n" -le "${#usable[@]}" ] || continue
    list=$(IFS=,; echo "${usable[*]:0:$n}")
    for s in "${series[@]}"; do measure "$s" cores "$n" "$coreMib" "taskset -c $list"; done
done
echo "wrote $out"
