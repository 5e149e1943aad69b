#!/bin/sh
# Runs a Windows program of the build under wine: CTest's emulator.
# Usage: wine-run.sh WINE PROGRAM [ARGUMENTS...]
#
# Under load wine now and then fails to start a program at all (exit status
# 1, nothing printed). CTest lists a test program's cases before running
# them, and a listing that failed that way is tried once more; a test's own
# run is never repeated.
wine=$1
shift
case " $* " in
*" --gtest_list_tests "*)
  listing=$("$wine" "$@")
  status=$?
  if [ "$status" -ne 0 ] && [ -z "$listing" ]; then
    echo "wine-run.sh: wine failed to start $1; listing its cases again" >&2
    listing=$("$wine" "$@")
    status=$?
  fi
  [ -n "$listing" ] && printf '%s\n' "$listing"
  exit "$status"
  ;;
esac
exec "$wine" "$@"
