#!/usr/bin/env bash
# Formatting and static analysis, run by make check:
#   clang-format-14 with .clang-format over every C++ file of the source tree, then
#   clang-tidy-14 with the checks of .clang-tidy (tests/.clang-tidy for the tests), then
#   cppcheck 2.10 (warning, performance and portability; tools/cppcheck-suppressions.txt),
#   both over every source file of a build's compile_commands.json.
#
#   tools/lint.sh [build-dir]        default: build-test (configured with BUILD_TESTING on)
#   tools/lint.sh build-win-test     the Windows cross build, with its own platform's headers
#   JOBS=N tools/lint.sh ...         clang-tidy and cppcheck on N processes (default: nproc)
#
# Exit status 0 when all three are clean. Findings are printed as file:line: message [check].
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
database="$build/compile_commands.json"
if [[ ! -f $database ]]; then
  echo "lint: no $database; configure the build first: cmake -S . -B $build -G Ninja" >&2
  exit 2
fi
for tool in clang-format-14 clang-tidy-14 run-clang-tidy-14 cppcheck; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint: $tool is missing (Debian packages clang-format-14, clang-tidy-14, cppcheck)" >&2
    exit 2
  fi
done
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every C++ file of the tree, build directories excepted; run clang-format-14 -i to fix them.
mapfile -t cxx_files < <(find . \( -path './build*' -o -path './.git' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
format_status=0
clang-format-14 --dry-run --Werror "${cxx_files[@]}" >"$work/format.txt" 2>&1 || format_status=$?
if [[ $format_status -ne 0 ]]; then
  grep -E ': (warning|error): ' "$work/format.txt" | cut -d: -f1 | sort -u | sed 's/$/: not formatted/'
  echo "lint: clang-format: $(grep -c -E ': (warning|error): ' "$work/format.txt" || true) differences"
else
  echo "lint: clang-format: clean on ${#cxx_files[@]} files"
fi

# The project's own sources only: nothing a build generated.
mapfile -t sources < <(python3 - "$database" "$PWD" <<'EOF'
import json, os, sys
root = sys.argv[2] + os.sep
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and not os.path.relpath(path, root).startswith("build"):
        print(path)
EOF
)
# A cross build for Windows (mingw-w64): clang-tidy gets the target and mingw-w64's C++ and
# Windows headers, but not GCC's own intrinsics headers, which clang cannot read; cppcheck gets
# Windows' API. GoogleTest, built there from its sources, is not ours to lint.
tidy_args=()
cppcheck_args=(--library=posix)
compiler=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["command"].split()[0])' \
  "$database")
if [[ $compiler == *-w64-mingw32-* ]]; then
  tidy_args+=(-extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++)
  while read -r dir; do
    tidy_args+=("-extra-arg=-isystem$dir")
  done < <("$compiler" -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list./s/^ //p' |
    grep -v -E '/lib/gcc/[^/]+/[^/]+/include(-fixed)?$')
  cppcheck_args=(--library=windows -D_WIN32 -i /usr/src --suppress='*:/usr/src/*')
fi

echo "lint: clang-tidy-14 on ${#sources[@]} files of $database"
tidy_status=0
run-clang-tidy-14 -p "$build" -j "$jobs" -quiet -clang-tidy-binary "$(command -v clang-tidy-14)" \
  "${tidy_args[@]}" "${sources[@]}" >"$work/tidy.log" 2>&1 || tidy_status=$?
# Keep the findings and their source lines; drop the per-file command lines and counts.
sed -e 's/\x1b\[[0-9;]*m//g' "$work/tidy.log" |
  grep -v -E '^(\S*clang-tidy-14 |[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? (generated|treated as errors)|Suppressed [0-9]+ warnings|Use -header-filter|Error while processing|$)' \
    >"$work/tidy.txt" || true
findings=$(grep -c -E ': (warning|error): ' "$work/tidy.txt" || true)
if [[ $tidy_status -ne 0 || $findings -ne 0 ]]; then
  cat "$work/tidy.txt"
  echo "lint: clang-tidy: $findings findings"
else
  echo "lint: clang-tidy: clean"
fi

echo "lint: cppcheck $(cppcheck --version | cut -d' ' -f2)"
cppcheck_status=0
cppcheck --project="$database" --std=c++20 "${cppcheck_args[@]}" --library=googletest \
  --enable=warning,performance,portability --inline-suppr \
  --suppressions-list=tools/cppcheck-suppressions.txt --error-exitcode=1 \
  --cppcheck-build-dir="$work" -j "$jobs" --quiet -i "$build" \
  --template='{file}:{line}: {severity}: {message} [{id}]' 2>&1 | tee "$work/cppcheck.txt" ||
  cppcheck_status=$?
if [[ $cppcheck_status -ne 0 || -s "$work/cppcheck.txt" ]]; then
  echo "lint: cppcheck: $(grep -c ': ' "$work/cppcheck.txt" || true) findings"
  cppcheck_status=1
else
  echo "lint: cppcheck: clean"
fi

[[ $format_status -eq 0 && $findings -eq 0 && $tidy_status -eq 0 && $cppcheck_status -eq 0 ]]
