#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (the clang that tools/deps.sh installs), ASan + UBSan,
# and runs each for the given seconds.
#   tools/fuzz.sh [seconds]      default 15: the short run that `make check` does
# New inputs go to a scratch corpus; fuzz/corpus/<target>/ holds the committed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRELON_FUZZ=ON -DKESTRELON_SANITIZE=address,undefined -DKESTRELON_WERROR=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz
for target in key_decoder tune_notation number_format; do
  scratch=build-fuzz/corpus/$target
  mkdir -p "$scratch"
  echo "fuzzing $target for ${seconds}s"
  build-fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$target"- "$scratch" fuzz/corpus/$target 2>&1 | tail -n 3
done
