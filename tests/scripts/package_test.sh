#!/usr/bin/env bash
# The Debian package made by `make package` passes lintian without errors or warnings, holds
# exactly the program and its documents, and its program carries every hardening protection.
#   package_test.sh <release build directory> <source directory>
# Needs lintian and hardening-check (Debian packages lintian and devscripts).
set -u
build=$1
source=$2
fail=0
problem() { echo "package test: $*"; fail=1; }
finish() {
    if [[ $fail == 0 ]]; then echo "package test: PASS"; else echo "package test: FAIL"; fi
    exit $fail
}

for tool in lintian hardening-check dpkg-deb objdump; do
    command -v $tool >/dev/null || { problem "$tool is missing"; finish; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/tolvanex_${version}_$(dpkg --print-architecture).deb
[[ -n $version && -f $deb ]] || { problem "no package of version '$version' in $build"; finish; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# lintian: information and pedantic tags are shown, errors and warnings fail.
lintian --display-info --pedantic "$deb" >"$work/lintian" 2> >(grep -v 'running with root privileges' >&2)
status=$?
cat "$work/lintian"
if [[ $status != 0 ]] && ! grep -q '^[EW]: ' "$work/lintian"; then problem "lintian failed ($status)"; fi
grep -q '^[EW]: ' "$work/lintian" && problem "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$work/root" && dpkg-deb -e "$deb" "$work/control" || { problem "cannot unpack $deb"; finish; }
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || problem "package version is not $version"

got=$(cd "$work/root" && find . -type f | sed 's|^\./||' | sort)
want=$(printf '%s\n' usr/bin/tolvanex usr/share/bash-completion/completions/tolvanex \
    usr/share/doc/tolvanex/README.md usr/share/doc/tolvanex/changelog.gz \
    usr/share/doc/tolvanex/copyright usr/share/man/man1/tolvanex.1.gz | sort)
[[ $got == "$want" ]] || problem "files in the package:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

# The program's hardening, in the packaged (stripped) binary.
program=$work/root/usr/bin/tolvanex
hardening-check "$program" >"$work/hardening"
status=$?
cat "$work/hardening"
[[ $status == 0 ]] || problem "hardening-check finds a protection missing"
# hardening-check recognises stack clash protection only by the probing loop of very large or
# variable frames; a frame of a few pages is probed page by page, which is searched here.
if ! grep -q 'Stack clash protection: yes' "$work/hardening"; then
    probes=$(objdump -d "$program" | grep -A1 -E 'sub +\$0x1000,%rsp' | grep -c -E 'orq +\$0x0,\(%rsp\)')
    if [[ $probes -gt 0 ]]; then
        echo " Stack clash protection (page probes, which hardening-check does not know): yes, $probes"
    else
        problem "no stack clash probes in the program"
    fi
fi

[[ $("$program" --version) == "tolvanex $version" ]] || problem "the packaged program is not version $version"
changelog_version=$(gzip -dc "$work/root/usr/share/doc/tolvanex/changelog.gz" | head -1 | sed -n 's/^tolvanex (\([^)]*\)).*/\1/p')
[[ $changelog_version == "$version" ]] || problem "changelog is for version '$changelog_version', the package is $version"
# The copyright file states the licence of LICENSE, word for word.
copyright=$work/root/usr/share/doc/tolvanex/copyright
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    problem "copyright is not in the machine-readable format"
awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
    "$copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | diff - "$work/licence" >/dev/null ||
    problem "copyright does not hold the text of LICENSE"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libc6 (>= "* && $depends == *"libstdc++6"* ]] || problem "Depends is '$depends'"

finish
