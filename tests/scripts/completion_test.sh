#!/usr/bin/env bash
# The bash completion offers what each argument position takes, behind the options too.
set -u
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch 'a b.txt' alpha.key notes
mkdir adir
# shellcheck source=/dev/null
source "$script"
fail=0

# expect "words of the command line" "reply, one name per line"
expect() {
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tolvanex
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    local want
    want=$(printf '%b' "$2" | sort)
    if [[ $got != "$want" ]]; then
        printf 'for "%s":\n  want: %s\n  got:  %s\n' "$1" "${want//$'\n'/|}" "${got//$'\n'/|}"
        fail=1
    fi
}

long='--quiet\n--dry-run\n--recursive\n--again\n--check\n--key\n--internal-key\n--'
files='a b.txt\nadir\nalpha.key\nnotes'
expect 'tolvanex --'                 "$long\n--help\n--version"
expect 'tolvanex --v'                '--version'
expect 'tolvanex --help '            ''
expect 'tolvanex -q --'              "$long"
expect 'tolvanex -q --h'             ''
expect 'tolvanex al'                 'alpha.key'
expect 'tolvanex -q al'              'alpha.key'
expect 'tolvanex k.txt '             "NO\n$files"
expect 'tolvanex -q k.txt '          "NO\n$files"
expect 'tolvanex -- k.txt '          "NO\n$files"
expect 'tolvanex -- --'              ''
expect 'tolvanex k.txt --'           ''
expect 'tolvanex k.txt N'            'NO'
expect 'tolvanex k.txt n'            'notes'
expect 'tolvanex k.txt NO '          'D\nE\nd\ne'
expect 'tolvanex k.txt NO d'         'd'
expect 'tolvanex -rq k.txt NO E'     'E'
expect 'tolvanex k.txt NO E a'       'a b.txt\nadir\nalpha.key'
expect 'tolvanex k NO D x a '        "$files"
expect 'tolvanex --check '           "$files"
expect 'tolvanex --check a'          'a b.txt\nadir\nalpha.key'
expect 'tolvanex --check --key '     "$files"
expect 'tolvanex --check --key al'   'alpha.key'
expect 'tolvanex --check --key k x ' "$files"
exit $fail
