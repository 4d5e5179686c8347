#!/usr/bin/env bash
# Whole-process comparison, every figure of the speed goals in one run: tolvanex against
# ccrypt (the nearest tool that also rewrites files in place with a table-driven block
# cipher in cipher feedback) and against the in-place I/O floor (dd reading, writing back
# and flushing the same file, which any in-place tool must at least do); on all usable cores
# and on one; on one large file and on folders of many files, named as users name them (one
# quoted wildcard, the names the shell expands, and a real tree of system documentation and
# headers piped from find to xargs and walked with -r, against ccrypt -r); what the run
# journal and the ledger cost, each on against off in the same rounds; plus the cost of the
# progress rows on a terminal and the peak memory.
#
# The commands run in rounds, each round every command once in turn, each run on a fresh
# copy already on the disk: on a shared machine whose speed drifts by half within minutes,
# the drift then falls on every command alike instead of on whichever ran in a slow minute.
# Each time is the median of its rounds; each ratio of two commands is the median of their
# ratios round by round. Public tools only: ccrypt, dd, taskset, script, /usr/bin/time, find
# and xargs.
#
# Usage: bench/compare.sh [path/to/tolvanex] [size in MiB, default 256]
#   ROUNDS (default 5); ONE_CORE (the core of the one-core runs, default the last usable)
set -euo pipefail

tolvanex=$(realpath "${1:-build-release/tolvanex}")
mib=${2:-256}
rounds=${ROUNDS:-5}

need() {
    command -v "$1" >/dev/null 2>&1 && return
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get install -y -qq "$2" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$2" >/dev/null; }
    fi
    command -v "$1" >/dev/null 2>&1 || { echo "compare.sh needs $1 (Debian package $2)" >&2; exit 1; }
}
need ccrypt ccrypt
need script bsdutils
need taskset util-linux
[ -x /usr/bin/time ] || need time time

core=${ONE_CORE:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_STATE_HOME="$work/state"  # the journal beside the files, on the same disk

head -c $((mib << 20)) /dev/urandom > plain
seq 1 32 | tr '\n' ' ' > key.txt
chmod 600 key.txt
: > empty
"$tolvanex" key.txt keys.bin E empty >/dev/null   # makes keys.bin
cp plain work && "$tolvanex" '' keys.bin E work >/dev/null && mv work cipher
cp plain work && ccrypt -e -f -K 'secret passphrase' work && mv work.cpt cipher.cpt
make_set() {  # name count bytes
    mkdir "$1"
    head -c $(($2 * $3)) /dev/urandom | split -a 5 -d -b "$3" - "$1/f"
}
make_set small 20000 4096
make_set large 32 $((8 << 20))
# A tree of real files of every size: a copy of the system's documentation and C headers
# (regular files only), once as it is and once encrypted by each tool.
mkdir tree
cp -r /usr/share/doc tree/doc
cp -r /usr/include tree/include
find tree ! -type f ! -type d -delete
cp -r tree tree.tvx && find tree.tvx -type f -print0 | xargs -0 "$tolvanex" '' keys.bin E >/dev/null
cp -r tree tree.cpt && ccrypt -e -f -r -K 'secret passphrase' tree.cpt

python3 - "$tolvanex" "$mib" "$rounds" "$core" <<'PY'
import os, statistics, subprocess, sys, time

tolvanex, mib, rounds, core = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
one = f"taskset -c {core} "
key = "-K 'secret passphrase'"
fresh = lambda src: f"rm -rf work work.cpt w; cp {src} work; sync"
fresh_set = lambda src: f"rm -rf w; cp -r {src} w; sync"
fresh_cpt = "rm -rf work work.cpt; cp cipher.cpt work.cpt; sync"
off = "env TOLVANEX_JOURNAL=off "
no_ledger = "env TOLVANEX_LEDGER=off "
# name: (prepare, command)
commands = {
    "tolvanex encrypt": (fresh("plain"), f"{tolvanex} '' keys.bin E work"),
    "ccrypt encrypt": (fresh("plain"), f"ccrypt -e -f {key} work"),
    "tolvanex decrypt": (fresh("cipher"), f"{tolvanex} '' keys.bin D work"),
    "ccrypt decrypt": (fresh_cpt, f"ccrypt -d -f {key} work.cpt"),
    "I/O floor": (fresh("plain"), "dd if=work of=work bs=4M conv=notrunc,fdatasync status=none"),
    "tolvanex encrypt, one core": (fresh("plain"), f"{one}{tolvanex} '' keys.bin E work"),
    "ccrypt encrypt, one core": (fresh("plain"), f"{one}ccrypt -e -f {key} work"),
    "tolvanex decrypt, one core": (fresh("cipher"), f"{one}{tolvanex} '' keys.bin D work"),
    "ccrypt decrypt, one core": (fresh_cpt, f"{one}ccrypt -d -f {key} work.cpt"),
    "tolvanex on a terminal": (fresh("plain"), f"script -qec '{tolvanex} \"\" keys.bin E work' /dev/null"),
    "tolvanex off a terminal": (fresh("plain"), f"script -qec '{tolvanex} \"\" keys.bin E work >/dev/null' /dev/null"),
    "tolvanex 20000 x 4 KiB": (fresh_set("small"), f"{tolvanex} '' keys.bin E 'w/*'"),
    "ccrypt 20000 x 4 KiB": (fresh_set("small"), f"ccrypt -e -f {key} -r w"),
    "tolvanex 20000 x 4 KiB, named": (fresh_set("small"), f"{tolvanex} '' keys.bin E w/*"),
    "ccrypt 20000 x 4 KiB, named": (fresh_set("small"), f"ccrypt -e -f {key} w/*"),
    "tolvanex 20000 x 4 KiB, no journal": (fresh_set("small"), f"{off}{tolvanex} '' keys.bin E 'w/*'"),
    "tolvanex decrypt, no journal": (fresh("cipher"), f"{off}{tolvanex} '' keys.bin D work"),
    "tolvanex 20000 x 4 KiB, no ledger": (fresh_set("small"), f"{no_ledger}{tolvanex} '' keys.bin E 'w/*'"),
    "tolvanex decrypt, no ledger": (fresh("cipher"), f"{no_ledger}{tolvanex} '' keys.bin D work"),
    "tolvanex 32 x 8 MiB": (fresh_set("large"), f"{tolvanex} '' keys.bin E 'w/*'"),
    "ccrypt 32 x 8 MiB": (fresh_set("large"), f"ccrypt -e -f {key} -r w"),
    "tolvanex 32 x 8 MiB, one core": (fresh_set("large"), f"{one}{tolvanex} '' keys.bin E 'w/*'"),
    "ccrypt 32 x 8 MiB, one core": (fresh_set("large"), f"{one}ccrypt -e -f {key} -r w"),
    "tolvanex tree encrypt": (fresh_set("tree"), f"find w -type f -print0 | xargs -0 {tolvanex} '' keys.bin E"),
    "ccrypt tree encrypt": (fresh_set("tree"), f"ccrypt -e -f {key} -r w"),
    "tolvanex tree decrypt": (fresh_set("tree.tvx"), f"find w -type f -print0 | xargs -0 {tolvanex} '' keys.bin D"),
    "ccrypt tree decrypt": (fresh_set("tree.cpt"), f"ccrypt -d -f {key} -r w"),
    "tolvanex tree encrypt, -r": (fresh_set("tree"), f"{tolvanex} -r '' keys.bin E w"),
    "tolvanex tree decrypt, -r": (fresh_set("tree.tvx"), f"{tolvanex} -r '' keys.bin D w"),
}
times = {name: [] for name in commands}
for r in range(rounds):
    for name, (prepare, command) in commands.items():
        subprocess.run(prepare, shell=True, check=True)
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
    print(f"round {r + 1} of {rounds} done", file=sys.stderr)
t = {name: statistics.median(v) for name, v in times.items()}
# A figure that compares two commands is the median of their ratios round by round: each pair
# ran within a minute of each other, so a drift of the machine's speed cancels in it.
ratio = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))

def peak(direction, src):
    subprocess.run(fresh(src), shell=True, check=True)
    subprocess.run(f"/usr/bin/time -f %M -o rss.txt {tolvanex} '' keys.bin {direction} work",
                   shell=True, check=True, stdout=subprocess.DEVNULL)
    return int(open("rss.txt").read()) / 1024

memory = max(peak("E", "plain"), peak("D", "cipher"))
tree_files = sum(len(files) for _, _, files in os.walk("tree"))
rate = lambda s: mib * 1.048576 / s
print(f"{mib} MiB file, two folders and a tree of {tree_files} files in the page cache; median of {rounds} rounds; one core is core {core}")
for name, v in times.items():
    spread = f"{min(v):.3f} to {max(v):.3f}"
    print(f"  {name:28s} {t[name]:7.3f} s  ({spread})")
goals = [
    ("20000 x 4 KiB encrypt, named, ccrypt / tolvanex",
     ratio("ccrypt 20000 x 4 KiB, named", "tolvanex 20000 x 4 KiB, named"), ">=", 3),
    ("20000 x 4 KiB encrypt, ccrypt / tolvanex", ratio("ccrypt 20000 x 4 KiB", "tolvanex 20000 x 4 KiB"), ">=", 3),
    ("real tree encrypt, find | xargs, ccrypt -r / tolvanex",
     ratio("ccrypt tree encrypt", "tolvanex tree encrypt"), ">=", 2.5),
    ("real tree decrypt, find | xargs, ccrypt -r / tolvanex",
     ratio("ccrypt tree decrypt", "tolvanex tree decrypt"), ">=", 2.5),
    ("real tree encrypt, ccrypt -r / tolvanex -r", ratio("ccrypt tree encrypt", "tolvanex tree encrypt, -r"), ">=", 2.5),
    ("real tree decrypt, ccrypt -r / tolvanex -r", ratio("ccrypt tree decrypt", "tolvanex tree decrypt, -r"), ">=", 2.5),
    ("32 x 8 MiB encrypt on one core, ccrypt / tolvanex",
     ratio("ccrypt 32 x 8 MiB, one core", "tolvanex 32 x 8 MiB, one core"), ">=", 2.6),
    (f"{mib} MiB decrypt, journal on / off", ratio("tolvanex decrypt", "tolvanex decrypt, no journal"), "<=", 1.05),
    ("20000 x 4 KiB, journal on / off", ratio("tolvanex 20000 x 4 KiB", "tolvanex 20000 x 4 KiB, no journal"),
     "<=", 1.10),
    ("20000 x 4 KiB, ledger on / off", ratio("tolvanex 20000 x 4 KiB", "tolvanex 20000 x 4 KiB, no ledger"),
     "<=", 1.03),
    (f"{mib} MiB decrypt, ledger on / off", ratio("tolvanex decrypt", "tolvanex decrypt, no ledger"),
     "<=", 1.03),
    ("32 x 8 MiB encrypt, ccrypt / tolvanex", ratio("ccrypt 32 x 8 MiB", "tolvanex 32 x 8 MiB"), ">=", 6),
    (f"{mib} MiB encrypt, ccrypt / tolvanex", ratio("ccrypt encrypt", "tolvanex encrypt"), ">=", 2),
    (f"{mib} MiB encrypt on one core, ccrypt / tolvanex",
     ratio("ccrypt encrypt, one core", "tolvanex encrypt, one core"), ">=", 2),
    (f"{mib} MiB decrypt, tolvanex / I/O floor", ratio("tolvanex decrypt", "I/O floor"), "<=", 1.15),
    (f"{mib} MiB decrypt on one core, ccrypt / tolvanex",
     ratio("ccrypt decrypt, one core", "tolvanex decrypt, one core"), ">=", 2.5),
    ("progress rows on a terminal, time on / off", ratio("tolvanex on a terminal", "tolvanex off a terminal"), "<=", 1.10),
    ("peak memory, MB", memory * 1.048576, "<=", 32),
]
print(f"  tolvanex {rate(t['tolvanex encrypt']):.0f} MB/s encrypting, {rate(t['tolvanex decrypt']):.0f} MB/s decrypting; "
      f"ccrypt {rate(t['ccrypt encrypt']):.0f} and {rate(t['ccrypt decrypt']):.0f}; "
      f"the floor {rate(t['I/O floor']):.0f}")
print(f"{'figure':52s} {'measured':>9s}  goal     holds")
for name, value, op, goal in goals:
    holds = value >= goal if op == ">=" else value <= goal
    print(f"{name:52s} {value:9.2f}  {op} {goal:<5}  {'yes' if holds else 'NO'}")
PY
