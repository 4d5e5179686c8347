#!/usr/bin/env bash
# The manual page renders without a single warning, and lists the same places of failure
# as the README. Skipped (status 77) where groff is not installed.
set -u
page=$1
readme=$2
command -v groff >/dev/null 2>&1 || { echo "groff not installed: skipped"; exit 77; }
fail=0

warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail=1
if [[ -n $warnings ]]; then echo "groff: $warnings"; fail=1; fi
if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail=1
    if [[ -n $warnings ]]; then echo "man: $warnings"; fail=1; fi
fi

places() { grep -oE '\b[0-9A-F]{4}:[0-9A-F]{4}\b' "$1" | sort -u; }
if ! diff <(places "$readme") <(places "$page"); then
    echo "places of failure differ between README (<) and manual page (>)"
    fail=1
fi
[[ $(places "$page" | wc -l) -ge 15 ]] || { echo "too few places in the manual page"; fail=1; }
exit $fail
