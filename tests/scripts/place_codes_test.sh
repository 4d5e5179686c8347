#!/usr/bin/env bash
# The places of failure the program can report (platform/place_codes.h) are exactly the
# ones the README's table explains: none missing, none left over.
set -u
header=$1
readme=$2
code=$(grep -oE "0x[0-9A-F]{4}'[0-9A-F]{4}" "$header" | sed -E "s/0x([0-9A-F]{4})'([0-9A-F]{4})/\1:\2/" | sort)
table=$(grep -oE '^\| [0-9A-F]{4}:[0-9A-F]{4} \|' "$readme" | grep -oE '[0-9A-F]{4}:[0-9A-F]{4}' | sort)
if [[ -z $code ]]; then echo "no place codes found in $header"; exit 1; fi
if [[ $(uniq -d <<<"$code") != "" ]]; then echo "a place code is given twice: $(uniq -d <<<"$code")"; exit 1; fi
if ! diff <(echo "$code") <(echo "$table"); then
    echo "place codes in the program (<) and in the README's table (>) differ"
    exit 1
fi
echo "place codes: $(wc -l <<<"$code") in the program and the README alike"
