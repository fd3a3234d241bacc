#!/bin/sh
# The Windows build's test emulator: wine, in the prefix and wineserver of tools/wine-env.sh.
# Outside it wine would make a default prefix, whose messages land in the tests' output and
# whose console does not work.
if [ -z "${KESTRELON_WINE_ENV:-}" ]; then
  echo "wine-run.sh: run the Windows tests through tools/wine-env.sh" >&2
  exit 2
fi
# Each program gets a private HOME, removed with the prefix: wine's sound driver reads ALSA's
# configuration from the unix HOME it starts with (its Windows programs cannot see or change
# it), and there "default" goes nowhere unless a test says otherwise.
home=$(mktemp -d "$WINEPREFIX/home.XXXXXX") || exit 2
printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
HOME=$home KESTRELON_UNIX_HOME=$home exec wine "$@"
