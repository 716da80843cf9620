#!/bin/sh
# Runs the client beside this script, from wherever it is started, and passes its exit status on.
STEAMROOT=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P)
"$STEAMROOT/linux32/steamcmd" "$@"
exit $?
