#!/bin/sh
# The Windows build's test emulator: wine, in the prefix and wineserver of tools/wine-env.sh.
# Outside it wine would make a default prefix, whose messages land in the tests' output and
# whose console does not work.
if [ -z "${KESTRELON_WINE_ENV:-}" ]; then
  echo "wine-run.sh: run the Windows tests through tools/wine-env.sh" >&2
  exit 2
fi
exec wine "$@"
