#!/usr/bin/env bash
# Installs the Debian packages that running the program ("build") or testing it ("check") needs.
# As root the missing ones are installed; otherwise the one apt-get line is printed.
set -euo pipefail
# What `make build` and `make run` need: a build with KESTRELON_TESTS off.
build_packages=(g++ cmake ninja-build make pkg-config libasound2-dev)
# What `make check` needs on top: the test libraries, the tools the tests drive, the fuzzers
# and the lint.
check_packages=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux clang
                libclang-rt-14-dev python3 clang-format-14 clang-tidy-14 cppcheck)
wanted=("${build_packages[@]}")
[ "${1:-build}" = check ] && wanted+=("${check_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi
