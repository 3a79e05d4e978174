#!/usr/bin/env bash
# The Win32 window's tests on a virtual display: an X server of their own (Xvfb), and in it a
# Wine desktop of their own, which holds the notification area and draws the windows as Windows
# does. The test program starts serverorvane-console.exe there and drives it.
#
#   windows_console_test.sh TESTS.exe CONSOLE.exe [SCREENSHOT.png]
# (ORVANE_TEST_DB_ENV names the test database.) With SCREENSHOT, only the picture of the window
# with a few requests in its log is taken.
set -uo pipefail
tests="$(realpath "$1")"
console="$(realpath "$2")"
shot="${3:-}"
wine="${ORVANE_WINE:-/usr/lib/wine/wine64}"
: "${WINEPREFIX:?the Windows tests run in a Wine prefix of their own}"
if [ -z "${ORVANE_ON_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env ORVANE_ON_XVFB=1 bash "$0" "$@"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ORVANE_CONSOLE_EXE="$console"
# A desktop per run: its explorer lives on this run's display and ends with it.
desktop="orvane-console-$$,1024x768"

if [ -n "$shot" ]; then
  export ORVANE_CONSOLE_SCREENSHOT="$work/geometry"
  "$wine" explorer /desktop="$desktop" "$tests" --gtest_filter='*Screenshot' &
  runner=$!
  for _ in $(seq 1 600); do
    [ -s "$work/geometry" ] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/geometry" ] || { echo "FAIL: the window was not ready for its picture"; exit 1; }
  geometry="$(tr -d '\r\n' <"$work/geometry")"
  import -window root -crop "$geometry" +repage "$shot"
  touch "$work/geometry.done"
  wait "$runner"
  echo "screenshot: $shot ($geometry)"
  exit 0
fi

# Explorer hands on the program's output but not its exit status: the report says how it went.
(cd "$work" && "$wine" explorer /desktop="$desktop" "$tests" --gtest_output=xml:report.xml)
[ -f "$work/report.xml" ] || { echo "FAIL: the test program left no report"; exit 1; }
grep -q '<testsuites[^>]* failures="0"[^>]* errors="0"' "$work/report.xml" ||
  { echo "FAIL: see the failures above"; exit 1; }
echo "windows console: all checks passed"
