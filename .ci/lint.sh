#!/usr/bin/env bash
# Static checks over the program's code: the layout (includes point down the folders, no
# loops; every header compiles on its own; lines within the .clang-format width), clang-tidy
# with the checks in .clang-tidy, then cppcheck. Fails when any of them reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${LINT_BUILD:-build-lint}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

folders="app ui pipeline journal keys state console files platform cipher"
sources=$(for f in $folders; do ls $f/*.cpp; done)
headers=$(for f in $folders; do ls $f/*.h; done)
status=0

echo "== layout"
python3 .ci/layers.py . || status=1
# Each header holds what it needs: compiled alone, in the build's language and warnings.
for header in $headers; do
  if ! echo "#include \"$header\"" | ${CXX:-g++} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I . -x c++ -; then
    echo "$header does not compile on its own"
    status=1
  fi
done
# ColumnLimit in .clang-format, counted in characters.
width=$(sed -n 's/^ColumnLimit: *//p' .clang-format)
if LC_ALL=C.UTF-8 awk -v w="$width" 'length > w {print FILENAME ":" FNR ": longer than " w " columns"; found=1} END {exit !found}' \
     $sources $headers; then
  status=1
fi

echo "== clang-tidy"
# Diagnostics come on standard output; standard error holds only the counts of suppressed
# warnings, unless a file could not be processed at all.
tidy_err=$(mktemp)
tidy_out=$(printf '%s\n' $sources |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$BUILD" --quiet 2>"$tidy_err" || true)
if grep -qE '(warning|error):' <<<"$tidy_out"; then
  grep -E -A3 '(warning|error):' <<<"$tidy_out"
  status=1
fi
if grep -qiE 'error' "$tidy_err"; then
  cat "$tidy_err"
  status=1
fi
rm -f "$tidy_err"

echo "== cppcheck"
# readdirCalled: readdir_r is deprecated and the program is single-threaded where it searches.
# constParameter: it also asks for const on arrays passed by value.
# knownConditionTrueFalse in cipher/engine.cpp: the fast path is absent in a portable build.
if ! cppcheck --enable=warning,performance,portability,style --inconclusive --std=c++20 \
     --language=c++ -I . --library=posix --quiet --error-exitcode=1 \
     --suppress=missingIncludeSystem --suppress=readdirCalled --suppress=constParameter \
     --suppress=knownConditionTrueFalse:cipher/engine.cpp \
     $folders; then
  status=1
fi

if [ "$status" -ne 0 ]; then echo "lint: findings above"; else echo "lint: clean"; fi
exit "$status"
