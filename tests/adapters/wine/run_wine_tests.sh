#!/bin/bash
# Runs the Windows build against ZRDTSIEn.dll under wine, in a fresh 32-bit WINEPREFIX that
# is deleted afterwards (about 600 MB while it exists):
#   - the DLL imports only system DLLs and exports the five entry points undecorated;
#   - the COM host checks (com_host_checks.exe) against ZRDTSIEn.dll and ZRDTSIEn_hooks.dll;
#   - registration in wine's registry under HKEY_LOCAL_MACHINE (registration_checks.exe),
#     and through `regsvr32 /s` and `regsvr32 /u /s`;
#   - the DLL's bursts are byte for byte those of the Linux build (burst_writer).
#
# usage: tests/adapters/wine/run_wine_tests.sh [--win-build DIR] [--linux-build DIR] [--keep-prefix]
#   --win-build    the cross build (default: <repo>/build-win, or $ZR_WIN_BUILD)
#   --linux-build  a Linux build of the same sources; its targets burst_writer and ZRDTSIEn
#                  are brought up to date (default: $ZR_LINUX_BUILD, else
#                  <repo>/build-wine-reference, configured on first use)
# Prints one line per step and "N passed, N failed"; exit status 0 only when all passed.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
win_build=${ZR_WIN_BUILD:-$repo/build-win}
linux_build=${ZR_LINUX_BUILD:-$repo/build-wine-reference}
keep_prefix=0
while [ $# -gt 0 ]; do
  case "$1" in
    --win-build) win_build=$2; shift 2 ;;
    --linux-build) linux_build=$2; shift 2 ;;
    --keep-prefix) keep_prefix=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
absolute() { mkdir -p "$1" && (cd "$1" && pwd); }
win_build=$(cd "$win_build" 2>/dev/null && pwd) || { echo "no cross build at $win_build" >&2; exit 2; }
linux_build=$(absolute "$linux_build") || exit 2

passed=0
failed=0
failures=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

dll=$win_build/src/adapters/com/ZRDTSIEn.dll
hooks_dll=$win_build/src/adapters/com/ZRDTSIEn_hooks.dll
host_checks=$win_build/tests/adapters/com/com_host_checks.exe
registration_checks=$win_build/tests/adapters/wine/registration_checks.exe
burst_writer_win=$win_build/tests/adapters/wine/burst_writer.exe
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)

for file in "$dll" "$host_checks" "$registration_checks" "$burst_writer_win"; do
  if [ ! -f "$file" ]; then
    echo "missing $file: build the cross build first (cmake --build $win_build)" >&2
    exit 2
  fi
done
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 2; }

# ---- the DLL's imports and exports ---------------------------------------------------------
check_dll_tables() {
  local dump imports exports
  dump=$("$objdump" -p "$1") || return 1
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  local allowed="advapi32.dll kernel32.dll msvcrt.dll ole32.dll shlwapi.dll"
  local ok=0 dll_name
  for dll_name in $imports; do
    case " $allowed " in
      *" $dll_name "*) ;;
      *) echo "      unexpected import: $dll_name"; ok=1 ;;
    esac
  done
  # "[   0] DllCanUnloadNow" lines of the name pointer table
  exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[ *[0-9]*\] \([^ ]*\)$/\1/p' | sort)
  local expected
  expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer \
             _ZN15CZRGlobalMemObjaSERKS_ | sort)
  if [ "$exports" != "$expected" ]; then
    echo "      exports: $(echo $exports)"
    echo "      expected: $(echo $expected)"
    ok=1
  fi
  echo "      imports: $(echo $imports)"
  return $ok
}
if check_dll_tables "$dll"; then
  pass "ZRDTSIEn.dll imports only system DLLs and exports the five names undecorated"
else
  fail "ZRDTSIEn.dll import/export tables"
fi

# ---- the Linux reference for the burst comparison -------------------------------------------
burst_writer_linux=$linux_build/tests/adapters/wine/burst_writer
linux_module=$linux_build/src/adapters/com/libZRDTSIEn.so
# Both builds from the same sources: bring the reference up to date (cheap when it is).
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  echo "configuring the Linux reference in $linux_build"
  cmake -S "$repo" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >"$linux_build/configure.log" 2>&1 ||
    { cat "$linux_build/configure.log" >&2; exit 2; }
fi
if ! cmake --build "$linux_build" -j"$(nproc)" --target burst_writer ZRDTSIEn >"$linux_build/wine-reference.log" 2>&1; then
  tail -30 "$linux_build/wine-reference.log" >&2
  fail "Linux reference build (burst_writer, ZRDTSIEn)"
fi

# ---- a fresh prefix -------------------------------------------------------------------------
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zrdts-wine.XXXXXX")
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d "${TMPDIR:-/tmp}/zrdts-wine-out.XXXXXX")
cleanup() {
  cd / || true
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  if [ "$keep_prefix" = 1 ]; then
    echo "prefix kept: $prefix"
  else
    rm -rf "$prefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# wine with no input and its own chatter kept out of the log unless a step fails
run_wine() {
  local log=$work/wine.log
  wine "$@" </dev/null >"$log" 2>&1
  local status=$?
  grep -v -e '^wine: ' -e 'fixme:' -e '^[0-9a-f]*:err:' "$log" | sed 's/\r$//; s/^/      /'
  return $status
}

start=$(now)
if wineboot -i </dev/null >"$work/wineboot.log" 2>&1 && wineserver -w; then
  pass "fresh 32-bit prefix created in $(elapsed "$start") s"
else
  fail "wineboot in a fresh prefix"
  sed 's/^/      /' "$work/wineboot.log" | tail -20
  echo "$passed passed, $failed failed"
  exit 1
fi

# The programs and DLLs side by side on drive C:, so that paths are plain Windows paths.
stage=$prefix/drive_c/zrdts
mkdir -p "$stage"
cp "$dll" "$host_checks" "$registration_checks" "$burst_writer_win" "$stage/"
[ -f "$hooks_dll" ] && cp "$hooks_dll" "$stage/"
cd "$stage" || exit 2
winroot='C:\zrdts'

# ---- COM host checks ------------------------------------------------------------------------
for module in ZRDTSIEn.dll ZRDTSIEn_hooks.dll; do
  [ -f "$stage/$module" ] || continue
  if run_wine "$stage/com_host_checks.exe" "$winroot\\$module"; then
    pass "host checks against $module"
  else
    fail "host checks against $module"
  fi
done

# ---- registration ---------------------------------------------------------------------------
if run_wine "$stage/registration_checks.exe" scenario "$winroot\\ZRDTSIEn.dll"; then
  pass "registration in HKEY_LOCAL_MACHINE through the exports"
else
  fail "registration in HKEY_LOCAL_MACHINE through the exports"
fi

regsvr32_step() {  # description, expected registry state ("absent" or a count), regsvr32 args
  local what=$1 state=$2
  shift 2
  if ! run_wine regsvr32 "$@"; then
    fail "$what: regsvr32 $* failed"
    return
  fi
  local check=(expect "$state")
  [ "$state" = absent ] && check=(absent)
  if run_wine "$stage/registration_checks.exe" "${check[@]}"; then
    pass "$what"
  else
    fail "$what: registry not as expected"
  fi
}
regsvr32_step "regsvr32 /s registers (RefCount 1)" 1 /s "$winroot\\ZRDTSIEn.dll"
regsvr32_step "regsvr32 /s again (RefCount 2)" 2 /s "$winroot\\ZRDTSIEn.dll"
regsvr32_step "regsvr32 /u /s (RefCount 1)" 1 /u /s "$winroot\\ZRDTSIEn.dll"
regsvr32_step "regsvr32 /u /s removes the keys" absent /u /s "$winroot\\ZRDTSIEn.dll"
regsvr32_step "regsvr32 /u /s of a missing registration" absent /u /s "$winroot\\ZRDTSIEn.dll"
# regsvr32 reports failure through its exit status, or the steps above prove nothing.
if run_wine regsvr32 /s "$winroot\\NoSuchModule.dll"; then
  fail "regsvr32 /s on a missing module should fail"
else
  pass "regsvr32 /s on a missing module fails"
fi

# ---- bursts: the DLL under wine against the Linux build -------------------------------------
if run_wine "$stage/burst_writer.exe" "$winroot\\ZRDTSIEn.dll" "$winroot\\bursts-win.bin" &&
   "$burst_writer_linux" "$linux_module" "$work/bursts-linux.bin" >"$work/linux.log" 2>&1; then
  if cmp -s "$stage/bursts-win.bin" "$work/bursts-linux.bin"; then
    pass "bursts of the DLL under wine are identical to the Linux build's ($(stat -c %s "$work/bursts-linux.bin") bytes)"
  else
    fail "bursts differ between the DLL and the Linux build"
    cmp "$stage/bursts-win.bin" "$work/bursts-linux.bin" | sed 's/^/      /'
  fi
else
  fail "burst_writer did not run on both systems"
  sed 's/^/      /' "$work/linux.log"
fi

wineserver -w
echo "wine steps took $(elapsed "$start") s in all"
if [ "$failed" -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
