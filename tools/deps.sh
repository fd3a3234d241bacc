#!/usr/bin/env bash
# Installs the Debian packages that running the program ("build"), packaging it ("package") or
# testing it ("check") needs.
# As root the missing ones are installed; otherwise the one apt-get line is printed.
set -euo pipefail
# What `make build` and `make run` need: a build with KESTRELON_TESTS off.
build_packages=(g++ cmake ninja-build make pkg-config libasound2-dev)
# What `make package` needs on top: dpkg-shlibdeps (dpkg-dev) finds the package's Depends, and
# cpack needs file to call it.
package_packages=(dpkg-dev file)
# What `make check` needs on top: the test libraries, the tools the tests drive, the fuzzers,
# the lint, and the package with its checkers.
check_packages=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux clang
                libclang-rt-14-dev python3 clang-format-14 clang-tidy-14 cppcheck
                "${package_packages[@]}" lintian mandoc groff-base)
wanted=("${build_packages[@]}")
case "${1:-build}" in
  package) wanted+=("${package_packages[@]}") ;;
  check) wanted+=("${check_packages[@]}") ;;
esac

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
