#!/usr/bin/env bash
# Installing a build stages exactly the program, its manual page, its completion and the
# README of the installed program, under the prefix given, and the installed program runs.
set -u
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /opt/tv >/dev/null || exit 1
fail=0

got=$(cd "$stage" && find . -type f | sed 's|^\./||' | sed 's|\.gz$||' | sort)
want=$(printf '%s\n' opt/tv/bin/tolvanex opt/tv/share/bash-completion/completions/tolvanex \
    opt/tv/share/doc/tolvanex/README opt/tv/share/man/man1/tolvanex.1 | sort)
if [[ $got != "$want" ]]; then printf 'installed:\n%s\nexpected:\n%s\n' "$got" "$want"; fail=1; fi

version=$("$stage/opt/tv/bin/tolvanex" --version)
[[ $version == "tolvanex "[0-9]* ]] || { echo "installed --version: $version"; fail=1; }
page=$stage/opt/tv/share/man/man1/tolvanex.1
if [[ -f $page.gz ]]; then
    gzip -dc "$page.gz" | head -1 | grep -q '^\.TH TOLVANEX 1' || { echo "man page not the page"; fail=1; }
else
    head -1 "$page" | grep -q '^\.TH TOLVANEX 1' || { echo "man page not the page"; fail=1; }
fi
exit $fail
