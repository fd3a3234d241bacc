#!/usr/bin/env bash
# Installs the Debian packages that running the program ("build"), cross-building it for Windows
# ("windows"), packaging both ("package") or testing both ("check") needs.
# As root the missing ones are installed; otherwise the one apt-get line is printed.
set -euo pipefail
# What `make build` and `make run` need: a build with KESTRELON_TESTS off.
build_packages=(g++ cmake ninja-build make pkg-config libasound2-dev)
# What `make windows` needs: mingw-w64's posix-threads compilers (about 420 MB).
windows_packages=(cmake ninja-build make g++-mingw-w64-x86-64-posix)
# What `make package` needs on top: dpkg-shlibdeps (dpkg-dev) finds the package's Depends, and
# cpack needs file to call it; the Windows zip needs the Windows build, and python3 to take the
# builder's ids and time zone out of it.
package_packages=(dpkg-dev file python3 "${windows_packages[@]}")
# What `make check` needs on top: the test libraries, the tools the tests drive, the fuzzers,
# the lint, and the package with its checkers.
check_packages=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux clang-14
                libclang-rt-14-dev python3 clang-format-14 clang-tidy-14 cppcheck
                "${package_packages[@]}" lintian mandoc groff-base
                wine wine64  # wine runs the Windows tests (about 700 MB)
                qemu-system-x86 linux-image-amd64 busybox-static cpio)  # the Linux console tests
wanted=("${build_packages[@]}")
case "${1:-build}" in
  windows) wanted=("${windows_packages[@]}") ;;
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
