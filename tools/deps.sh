#!/usr/bin/env bash
# Installs the packages that running the program ("build"), cross-building it for Windows
# ("windows"), packaging both ("package") or testing both ("check") needs.
#   tools/deps.sh [--no-install] [build|windows|package|check]
# The distribution comes from os-release (ID, ID_LIKE, VERSION_ID): Debian 12 and later, Ubuntu
# 22.04 and 24.04 and their derivatives have their names in the table below. A need counts as
# present when dpkg has its package installed, or else when what it brings is there (a command,
# a pkg-config module, a file): so tools built by hand count. As root the missing packages that
# the package lists hold are installed (make run, make check, make deps); otherwise, or with
# --no-install (every other target), the apt-get line is printed. Whatever the lists lack is
# named with what it is for, and then the status is 1; one such name never keeps the others out.
# On any other system no package manager is called: what is missing is named in words, with
# its command or pkg-config module.
# DEPS_ROOT (default: none, the machine's own /) is where os-release and the files the needs
# bring are looked for; the package tools (dpkg-query, apt-cache, apt-get) are the PATH's;
# LLVM_VERSION=N takes LLVM N's packages in place of the one chosen below.
set -euo pipefail
install=yes
if [[ ${1:-} == --no-install ]]; then
  install=no
  shift
fi
target=${1:-build}
case $target in
  build | windows | package | check) ;;
  *)
    echo "usage: tools/deps.sh [--no-install] [build|windows|package|check]" >&2
    exit 2
    ;;
esac
root=${DEPS_ROOT:-}

# One row a need: the targets that need it (package takes build's and windows', check takes
# package's); its package on Debian, on Ubuntu 22.04 and on Ubuntu 24.04 ("=": Debian's name;
# @LLVM@: the LLVM version chosen below); what shows it is there without dpkg (cmd:COMMAND,
# pc:PKG-CONFIG-MODULE or file:GLOB, alternatives joined by "|"); and what it is for.
read -r -d '' needs <<'EOF' || true
build         g++                  = = cmd:g++             the C++20 compiler (g++ 11 or later)
build,windows cmake                = = cmd:cmake           CMake 3.19 or later, which configures the builds
build,windows ninja-build          = = cmd:ninja           Ninja, which runs the builds
build,windows make                 = = cmd:make            make, for the Makefile
build         pkg-config           = = cmd:pkg-config      pkg-config, which finds ALSA and libvterm
build         libasound2-dev       = = pc:alsa             the ALSA headers and library, for the sound
windows g++-mingw-w64-x86-64-posix = = cmd:x86_64-w64-mingw32-g++-posix mingw-w64 C++ with POSIX threads, the Windows cross compiler (about 420 MB)
package       dpkg-dev             = = cmd:dpkg-shlibdeps  dpkg-shlibdeps, which finds the .deb's Depends
package       file                 = = cmd:file            file, which cpack calls for the .deb
package       python3              = = cmd:python3         Python 3, which takes the builder's ids and time zone out of the Windows zip and runs the script tests
check         libgtest-dev         = = pc:gtest            GoogleTest, the unit tests' framework
check         libgmock-dev         = = pc:gmock            GoogleMock, with GoogleTest
check         googletest           = = file:/usr/src/googletest/CMakeLists.txt GoogleTest's sources, built for clang and libc++ and for Windows
check         libbenchmark-dev     = = pc:benchmark        Google Benchmark, for the benchmarks
check         libvterm-dev         = = pc:vterm            libvterm, the terminal the screen tests draw into
check         tmux                 = = cmd:tmux            tmux, a real terminal for the key and screen tests
check         clang-@LLVM@         = = cmd:clang-@LLVM@    clang, the second toolchain and the fuzzers' compiler
check libclang-rt-@LLVM@-dev libclang-common-@LLVM@-dev = file:/usr/lib/llvm-@LLVM@/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a clang's libFuzzer and sanitizer runtimes, for the fuzzers
check         libc++-@LLVM@-dev    = = file:/usr/lib/llvm-@LLVM@/include/c++/v1/version libc++, the second toolchain's standard library
check         libc++abi-@LLVM@-dev = = file:/usr/lib/llvm-@LLVM@/lib/libc++abi.so libc++abi, with libc++
check         clang-format-@LLVM@  = = cmd:clang-format-@LLVM@ clang-format, which checks the sources' format
check         clang-tidy-@LLVM@    = = cmd:clang-tidy-@LLVM@ clang-tidy, the lint
check         cppcheck             = = cmd:cppcheck        cppcheck, the second lint
check         lintian              = = cmd:lintian         lintian, which judges the .deb
check         mandoc               = = cmd:mandoc          mandoc, which checks the manual page
check         groff-base           = = cmd:groff           groff, which formats the manual page
check         wine                 = = cmd:wine            wine, which runs the Windows tests (about 700 MB with wine64)
check         wine64               = = file:/usr/lib/wine/wine64 wine64, 64-bit Windows programs under wine
check         qemu-system-x86      = = cmd:qemu-system-x86_64 qemu, the Linux console tests' virtual machines
check linux-image-amd64 linux-image-generic linux-image-generic file:/boot/vmlinuz-*|file:/usr/lib/modules/*/vmlinuz a Linux kernel for those machines to boot
check         busybox-static       = = cmd:busybox         busybox, linked statically, the machines' shell
check         libasound2-plugins   = = file:/usr/lib/*/alsa-lib/libasound_module_pcm_jack.so a desktop's sound plugins (JACK's, PulseAudio's), whose messages the tests keep off the picture
check         cpio                 = = cmd:cpio            cpio, which packs the machines' initramfs
EOF
# The LLVM whose clang-format the sources are formatted with; where a release lacks it, the
# newest the release has.
project_llvm=14

# The distribution's column of the table, from os-release (read, not run).
declare -A release=()
for file in "$root/etc/os-release" "$root/usr/lib/os-release"; do
  [[ -r $file ]] || continue
  while IFS='=' read -r key value; do
    [[ $key =~ ^[A-Z_]+$ ]] || continue
    value=${value%\"}
    value=${value#\"}
    value=${value%\'}
    release[$key]=${value#\'}
  done <"$file"
  break
done
# "22.04" as 2204; empty for none.
version_number() {
  [[ $1 =~ ^([0-9]+)(\.([0-9]+))? ]] || return 0
  echo $((10#${BASH_REMATCH[1]} * 100 + 10#${BASH_REMATCH[3]:-0}))
}
column=
label=
id=${release[ID]:-}
like=" ${release[ID_LIKE]:-} "
version=$(version_number "${release[VERSION_ID]:-}")
ubuntu_version=
if [[ $id == ubuntu ]]; then
  ubuntu_version=${version:-0}
elif [[ $like == *" ubuntu "* ]]; then
  # A derivative (Linux Mint, Pop!_OS) says which Ubuntu it is built on.
  case ${release[UBUNTU_CODENAME]:-} in
    jammy) ubuntu_version=2204 ;;
    noble) ubuntu_version=2404 ;;
    *) ubuntu_version=0 ;;
  esac
fi
name="${release[NAME]:-$id} ${release[VERSION_ID]:-}"
# Ubuntu and its derivatives never take Debian's names; one older than 22.04 is unknown.
if [[ -n $ubuntu_version ]]; then
  if ((ubuntu_version >= 2404)); then
    column=4 label="${name% } (Ubuntu 24.04's names)"
  elif ((ubuntu_version >= 2204)); then
    column=3 label="${name% } (Ubuntu 22.04's names)"
  fi
elif [[ $id == debian ]]; then
  # testing and unstable have no VERSION_ID.
  if [[ -z $version ]] || ((version >= 1200)); then
    column=2 label="${name% }"
  fi
elif [[ $like == *" debian "* ]]; then
  column=2 label="${name% } (Debian's names)"
fi

have() { command -v "$1" >/dev/null 2>&1; }

# in_lists[NAME] is set for each of the names that the package lists hold.
declare -A in_lists=()
ask_lists() {
  local name
  [[ $# -gt 0 ]] && have apt-cache || return 0
  while read -r field name; do
    [[ $field == Package: ]] && in_lists[$name]=1
  done < <(apt-cache show --no-all-versions "$@" 2>/dev/null || true)
  return 0
}

# The LLVM version for the @LLVM@ names: LLVM_VERSION if set, else project_llvm where the lists
# hold its clang, else the newest clang-N they hold.
choose_llvm() {
  llvm=${LLVM_VERSION:-}
  [[ -n $llvm ]] && return
  llvm=$project_llvm
  [[ -n $column ]] && have apt-cache || return 0
  ask_lists "clang-$project_llvm"
  [[ -n ${in_lists[clang-$project_llvm]:-} ]] && return
  local name newest=0 candidates=()
  while read -r name; do
    [[ $name =~ ^clang-([0-9]+)$ ]] && candidates+=("$name")
  done < <(apt-cache pkgnames clang- 2>/dev/null || true)
  ask_lists "${candidates[@]}"  # pkgnames also lists names that are only provided
  for name in "${candidates[@]}"; do
    [[ -n ${in_lists[$name]:-} ]] && ((10#${name#clang-} > newest)) && newest=$((10#${name#clang-}))
  done
  ((newest > 0)) && llvm=$newest
  return 0
}

# names: the packages the target wants, in the table's order; purpose and brings by name.
declare -A purpose=() brings=()
resolve() {
  choose_llvm
  names=()
  local targets debian u2204 u2404 what why name
  while read -r targets debian u2204 u2404 what why; do
    [[ -n $targets ]] || continue
    case $target in
      build | windows) [[ ,$targets, == *,$target,* ]] || continue ;;
      package) [[ $targets != check ]] || continue ;;
    esac
    case $column in
      3) name=$u2204 ;;
      4) name=$u2404 ;;
      *) name=$debian ;;
    esac
    [[ $name == = ]] && name=$debian
    name=${name//@LLVM@/$llvm}
    names+=("$name")
    purpose[$name]=$why
    brings[$name]=${what//@LLVM@/$llvm}
  done <<<"$needs"
  return 0
}

# installed[NAME] is set for each package dpkg has installed; asked of known distributions only.
declare -A installed=()
ask_dpkg() {
  local name status
  [[ -n $column ]] && have dpkg-query || return 0
  while read -r name status; do
    [[ $status == 'install ok installed' ]] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${names[@]}" 2>/dev/null || true)
  return 0
}

brought() {
  local what
  local -a alternatives
  IFS='|' read -r -a alternatives <<<"${brings[$1]}"
  for what in "${alternatives[@]}"; do
    case $what in
      cmd:*) have "${what#cmd:}" && return 0 ;;
      pc:*) have pkg-config && pkg-config --exists "${what#pc:}" && return 0 ;;
      file:*) compgen -G "$root${what#file:}" >/dev/null && return 0 ;;
    esac
  done
  return 1
}

# In words: "command cmake", "pkg-config module alsa", "file /boot/vmlinuz-*".
describe() {
  local what text=
  local -a alternatives
  IFS='|' read -r -a alternatives <<<"${brings[$1]}"
  for what in "${alternatives[@]}"; do
    [[ -n $text ]] && text+=" or "
    case $what in
      cmd:*) text+="command ${what#cmd:}" ;;
      pc:*) text+="pkg-config module ${what#pc:}" ;;
      file:*) text+="file ${what#file:}" ;;
    esac
  done
  echo "$text"
}

find_missing() {
  resolve
  installed=()
  ask_dpkg
  missing=()
  local name
  for name in "${names[@]}"; do
    [[ -n ${installed[$name]:-} ]] || brought "$name" || missing+=("$name")
  done
  return 0
}

# Names what the lists lack, with what each is for.
name_unlisted() {
  [[ $# -gt 0 ]] || return 0
  echo "Not in the package lists of $label, so not installed:"
  local name
  for name in "$@"; do echo "  $name: ${purpose[$name]}"; done
}

find_missing
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ -z $column ]]; then
  echo "tools/deps.sh knows the package names of Debian 12 and later and of Ubuntu 22.04 and" \
    "24.04, not those of ${release[PRETTY_NAME]:-this system}: install what brings each missing" \
    "need (in brackets: its Debian package) and run it again."
  echo "What \"$target\" needs:"
  for name in "${names[@]}"; do
    mark=found
    [[ " ${missing[*]} " == *" $name "* ]] && mark=MISSING
    echo "  $mark: ${purpose[$name]}: $(describe "$name") ($name)"
  done
  exit 1
fi

if [[ $install == yes && "$(id -u)" -eq 0 ]] && have apt-get; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || echo "apt-get update failed; going on with the lists as they are" >&2
  find_missing  # the fresh lists may hold another LLVM
  [[ ${#missing[@]} -eq 0 ]] && exit 0
  ask_lists "${missing[@]}"
  listed=() unlisted=() failed=()
  for name in "${missing[@]}"; do
    if [[ -n ${in_lists[$name]:-} ]]; then listed+=("$name"); else unlisted+=("$name"); fi
  done
  if [[ ${#listed[@]} -gt 0 ]] &&
    ! apt-get install -y -q --no-install-recommends "${listed[@]}"; then
    # One package that cannot be installed fails the whole line: each on its own, then.
    for name in "${listed[@]}"; do
      apt-get install -y -q --no-install-recommends "$name" || failed+=("$name")
    done
  fi
  name_unlisted "${unlisted[@]}"
  if [[ ${#failed[@]} -gt 0 ]]; then
    echo "apt-get could not install:"
    for name in "${failed[@]}"; do echo "  $name: ${purpose[$name]}"; done
  fi
  if [[ ${#unlisted[@]} -eq 0 && ${#failed[@]} -eq 0 ]]; then exit 0; fi
  exit 1
fi

if have apt-cache; then
  ask_lists "${missing[@]}"
  listed=() unlisted=()
  for name in "${missing[@]}"; do
    if [[ -n ${in_lists[$name]:-} ]]; then listed+=("$name"); else unlisted+=("$name"); fi
  done
  if [[ ${#listed[@]} -gt 0 ]]; then
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y --no-install-recommends ${listed[*]}"
  fi
  name_unlisted "${unlisted[@]}"
  exit 1
fi

echo "Missing, by their names on $label, with what each brings:"
for name in "${missing[@]}"; do echo "  $name: ${purpose[$name]}: $(describe "$name")"; done
exit 1
