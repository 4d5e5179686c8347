#!/usr/bin/env bash
# Static checks over the program's code (cipher/ keys/ state/ platform/ run/): clang-tidy with the
# checks in .clang-tidy, then cppcheck. Fails when either reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${LINT_BUILD:-build-lint}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

sources=$(ls cipher/*.cpp keys/*.cpp state/*.cpp platform/*.cpp run/*.cpp)
status=0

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
     cipher keys state platform run; then
  status=1
fi

if [ "$status" -ne 0 ]; then echo "lint: findings above"; else echo "lint: clean"; fi
exit "$status"
