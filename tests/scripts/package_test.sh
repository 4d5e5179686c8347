#!/usr/bin/env bash
# The Debian package made by `make package` passes lintian without errors or warnings, holds
# exactly the program and its documents (the README of the installed program among them), is
# reproducible (every time in it is SOURCE_DATE_EPOCH, by default the changelog's date, and
# making it again gives the same bytes), and its program carries every hardening protection.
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

for tool in lintian hardening-check dpkg-deb objdump cpack; do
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
    usr/share/doc/tolvanex/README usr/share/doc/tolvanex/changelog.gz \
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
# The README is the one for the installed program: what to type, no steps of a build.
readme=$work/root/usr/share/doc/tolvanex/README
cmp -s "$readme" "$source/packaging/README" || problem "the README in the package is not packaging/README"
grep -nE 'make (run|test|install)|git clone|cmake|build/tolvanex' "$readme" &&
    problem "the installed README tells how to build"

# Reproducible: every time in the package is the epoch, and the package made again, at
# another moment, is the same bytes; another SOURCE_DATE_EPOCH is honoured.
# The modification time of each member of the ar archive, in seconds.
ar_times() {
    local offset=8 header size
    while header=$(dd if="$1" bs=1 skip=$offset count=60 2>/dev/null) && [[ ${#header} == 60 ]]; do
        echo "${header:16:12}" | tr -d ' '
        size=$(echo "${header:48:10}" | tr -d ' ')
        offset=$((offset + 60 + size + size % 2))
    done
}
# Every distinct time in the package: its ar members, the entries of both tar archives and
# the headers of the compressed streams (0 is no time).
package_times() {
    local dir deb
    dir=$(mktemp -d -p "$work")
    deb=$(realpath "$1")
    ar_times "$deb"
    (cd "$dir" && ar x "$deb") || echo "cannot unpack"
    for gz in "$dir"/*.gz; do od -An -tu4 -j4 -N4 "$gz" | tr -d ' '; done
    { dpkg-deb --fsys-tarfile "$1" && dpkg-deb --ctrl-tarfile "$1"; } | TZ=UTC tar -tv --full-time -f - |
        awk '{ print $4 " " $5 }' | sort -u | while read -r when; do TZ=UTC date -d "$when" +%s; done
}
times_are() {
    local got
    got=$(package_times "$1" | grep -vx 0 | sort -u)
    [[ $got == "$2" ]] || problem "$3: times in the package are $(echo $got), not $2"
}
trailer=$(grep -m1 '^ -- ' "$source/packaging/changelog" | sed 's/^ -- [^>]*>  //')
epoch=${SOURCE_DATE_EPOCH:-$(TZ=UTC date -d "$trailer" +%s)}
times_are "$deb" "$epoch" "made as it was"
cp "$deb" "$work/first.deb"
other=$((epoch - 86400))
repackage() { (cd "$build" && env "$@" cpack -G DEB >"$work/cpack" 2>&1) || problem "cpack: $(cat "$work/cpack")"; }
repackage SOURCE_DATE_EPOCH=$other
times_are "$deb" "$other" "SOURCE_DATE_EPOCH=$other"
repackage -u SOURCE_DATE_EPOCH ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH}
cmp "$work/first.deb" "$deb" || problem "the package made again differs from the first"
cp "$work/first.deb" "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libc6 (>= "* && $depends == *"libstdc++6"* ]] || problem "Depends is '$depends'"

finish
