#!/usr/bin/env bash
# Runs a command (the Windows tests) under wine, in a fresh prefix of its own:
#   tools/wine-env.sh ctest --test-dir build-win-test --output-on-failure
#
# The prefix uses wine's null graphics driver, so that consoles work hidden and nothing waits
# on a display. One persistent wineserver serves the whole command; its output goes to
# /dev/null, so that it holds none of the caller's pipes. Afterwards the server is ended
# (wineserver -k touches only this prefix) and the prefix removed. The command's exit status
# is this script's.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: tools/wine-env.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi
for tool in wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine-env.sh: $tool is missing (Debian packages wine wine64)" >&2
    exit 2
  fi
done

# Debian's wine has no preloader, so nothing holds wine's fixed addresses (the shared user data
# at 0x7ffe0000) while a process starts: now and then a randomly placed mapping takes them and
# the process ends at once, with status 1 and nothing said ("failed to map the shared user
# data" is an err: message). Without address randomisation the layout always leaves them free.
# Where personality(2) is refused (some containers), the run goes on randomised.
if [ -z "${KESTRELON_WINE_NORANDOM:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export KESTRELON_WINE_NORANDOM=1
  exec setarch "$(uname -m)" -R "$0" "$@"
fi

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrelon-wine.XXXXXX")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer at boot
export KESTRELON_WINE_ENV=1
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# The graphics driver is read when the prefix's desktop starts, so the server that booted the
# prefix is ended before the persistent one starts.
wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
# A program that crashes ends, instead of waiting in wine's debugger: the "debugger" that wine
# starts for it ends at once.
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
wine reg add "$aedebug" /v Debugger /d 'cmd /c exit' /f </dev/null >/dev/null 2>&1
wine reg add "$aedebug" /v Auto /d 1 /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
# Wine's own services start with the first program and would keep its output pipes open (a
# test runner then waits for them); started now, they hold only /dev/null.
wine cmd /c exit </dev/null >/dev/null 2>&1

status=0
"$@" || status=$?
exit "$status"
