#!/usr/bin/env bash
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
# Where tools/wine-env.sh could not turn address randomisation off, wine now and then ends a new
# process in its own start-up, before the program is loaded: status 1 and not a byte printed
# (about one start in ten thousand, more often under load). Every program run here is a test
# binary, which prints at once, so a failed run with nothing on its standard output never
# started: it runs once more, and its standard error says so.
out=$(mktemp "$WINEPREFIX/out.XXXXXX") || exit 2
for attempt in 1 2; do
  HOME=$home KESTRELON_UNIX_HOME=$home wine "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then break; fi
  echo "wine-run.sh: wine ended the program before it started (status $status): once more" >&2
done
rm -f "$out"
exit "$status"
