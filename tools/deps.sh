#!/usr/bin/env bash
# Installs the Debian packages that running the program ("build"), cross-building it for Windows
# ("windows"), packaging both ("package") or testing both ("check") needs.
#   tools/deps.sh [--no-install] [build|windows|package|check]
# As root the missing ones are installed (make run, make check, make deps); otherwise, or with
# --no-install (every other target), what is missing is named and the status is 1.
# A package counts as present when dpkg has it installed, or else when what it brings is there
# (a command, a pkg-config module, a file): so a host without dpkg, or with the tools built by
# hand, builds.
set -euo pipefail
install=yes
if [[ ${1:-} == --no-install ]]; then
  install=no
  shift
fi
# What `make build` and `make run` need: a build with BUILD_TESTING off.
build_packages=(g++ cmake ninja-build make pkg-config libasound2-dev)
# What `make windows` needs: mingw-w64's posix-threads compilers (about 420 MB).
windows_packages=(cmake ninja-build make g++-mingw-w64-x86-64-posix)
# What `make package` needs on top: dpkg-shlibdeps (dpkg-dev) finds the package's Depends, and
# cpack needs file to call it; the Windows zip needs the Windows build, and python3 to take the
# builder's ids and time zone out of it.
package_packages=(dpkg-dev file python3 "${windows_packages[@]}")
# What `make check` needs on top: the test libraries, the tools the tests drive, the fuzzers,
# the lint, the package with its checkers, and clang's libc++ for the second toolchain (with
# GoogleTest's sources to build for it).
check_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev libvterm-dev tmux clang-14
                libclang-rt-14-dev libc++-14-dev libc++abi-14-dev python3 clang-format-14
                clang-tidy-14 cppcheck "${package_packages[@]}" lintian mandoc groff-base
                wine wine64  # wine runs the Windows tests (about 700 MB)
                qemu-system-x86 linux-image-amd64 busybox-static cpio)  # the Linux console tests
check_packages+=(libasound2-plugins)  # a desktop's sound plugins (JACK's, PulseAudio's)
wanted=("${build_packages[@]}")
case "${1:-build}" in
  build) ;;
  windows) wanted=("${windows_packages[@]}") ;;
  package) wanted+=("${package_packages[@]}") ;;
  check) wanted+=("${check_packages[@]}") ;;
  *)
    echo "usage: tools/deps.sh [--no-install] [build|windows|package|check]" >&2
    exit 2
    ;;
esac

# What each package brings, for a host where dpkg cannot tell: cmd:NAME (a command on the PATH),
# pc:NAME (a pkg-config module) or file:GLOB. A package with none counts as missing there.
declare -A brings=(
  [g++]=cmd:g++ [cmake]=cmd:cmake [ninja-build]=cmd:ninja [make]=cmd:make
  [pkg-config]=cmd:pkg-config [libasound2-dev]=pc:alsa
  [g++-mingw-w64-x86-64-posix]=cmd:x86_64-w64-mingw32-g++-posix
  [dpkg-dev]=cmd:dpkg-shlibdeps [file]=cmd:file [python3]=cmd:python3
  [libgtest-dev]=pc:gtest [libgmock-dev]=pc:gmock [googletest]=file:/usr/src/googletest/CMakeLists.txt
  [libbenchmark-dev]=pc:benchmark [libvterm-dev]=pc:vterm [tmux]=cmd:tmux [clang-14]=cmd:clang-14
  [libclang-rt-14-dev]='file:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
  [libc++-14-dev]=file:/usr/lib/llvm-14/include/c++/v1/version
  [libc++abi-14-dev]=file:/usr/lib/llvm-14/lib/libc++abi.so
  [clang-format-14]=cmd:clang-format-14 [clang-tidy-14]=cmd:clang-tidy-14 [cppcheck]=cmd:cppcheck
  [lintian]=cmd:lintian [mandoc]=cmd:mandoc [groff-base]=cmd:groff [wine]=cmd:wine
  [wine64]=file:/usr/lib/wine/wine64 [qemu-system-x86]=cmd:qemu-system-x86_64
  [linux-image-amd64]='file:/boot/vmlinuz-*' [busybox-static]=cmd:busybox [cpio]=cmd:cpio
)

installed_by_dpkg() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

brought() {
  local what=${brings[$1]:-}
  case $what in
    cmd:*) command -v "${what#cmd:}" >/dev/null 2>&1 ;;
    pc:*) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "${what#pc:}" ;;
    file:*) compgen -G "${what#file:}" >/dev/null ;;
    *) return 1 ;;
  esac
}

missing=()
for p in "${wanted[@]}"; do
  installed_by_dpkg "$p" || brought "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [[ $install == yes && "$(id -u)" -eq 0 ]] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
elif command -v apt-get >/dev/null; then
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
else
  echo "Missing, by their Debian names and what each brings:"
  for p in "${missing[@]}"; do echo "  $p ${brings[$p]:-}"; done
  exit 1
fi
