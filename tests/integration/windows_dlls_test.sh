#!/usr/bin/env bash
# The Windows programs load only DLLs that come with Windows: the C++ runtime, OpenSSL and the
# MariaDB client are linked in.
#   windows_dlls_test.sh PROGRAM.exe...
set -uo pipefail
allowed='^(kernel32|user32|advapi32|shell32|ole32|shlwapi|ws2_32|mswsock|secur32|crypt32|bcrypt|comctl32|gdi32|comdlg32|msvcrt|version)\.dll$'
status=0
for exe in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
  echo "$(basename "$exe"): $(echo $dlls)"
  for d in $dlls; do
    [[ "$d" =~ $allowed ]] || { echo "FAIL: $(basename "$exe") needs $d"; status=1; }
  done
done
exit $status
