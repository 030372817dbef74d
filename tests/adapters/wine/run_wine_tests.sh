#!/bin/bash
# Runs the Windows builds of ZRDTSIEn.dll, 32-bit and 64-bit, under wine in one fresh 64-bit
# WINEPREFIX, where the 32-bit programs run through WOW64 as on 64-bit Windows. The prefix is
# deleted afterwards (about 1.3 GB while it exists). For each DLL:
#   - it imports only system DLLs and exports the five entry points undecorated (objdump);
#   - the COM host checks (com_host_checks.exe) against ZRDTSIEn.dll and ZRDTSIEn_hooks.dll;
#   - registration under HKEY_LOCAL_MACHINE in the registry view of its bitness, through the
#     exports (registration_checks.exe) and through `regsvr32 /s` and `regsvr32 /u /s` of the
#     same bitness (System32\regsvr32.exe for 64-bit, SysWOW64\regsvr32.exe for 32-bit);
#   - its bursts are byte for byte those of the Linux build (burst_writer), so that those of
#     the two DLLs are too.
# Then both at once: each registered in its own view with its own RefCount, a 32-bit and a
# 64-bit host each create the encoder from its registration, and each DLL is removed while
# the other stays registered and usable.
# With one of the builds skipped (`none`) only the other runs; a 32-bit build alone runs in a
# 32-bit prefix.
#
# usage: tests/adapters/wine/run_wine_tests.sh [--win-build DIR] [--win64-build DIR]
#            [--linux-build DIR] [--simd "SETTING ..."] [--keep-prefix]
#   --win-build    the 32-bit cross build (default: $ZR_WIN_BUILD, else <repo>/build-win)
#   --win64-build  the 64-bit cross build (default: $ZR_WIN64_BUILD, else <repo>/build-win64)
#                  either may be `none` to leave that DLL out
#   --linux-build  a Linux build of the same sources; its targets burst_writer and ZRDTSIEn
#                  are brought up to date (default: $ZR_LINUX_BUILD, else
#                  <repo>/build-wine-reference, configured on first use)
#   --simd         values of the environment variable ZRDTSENC_SIMD (default: $ZR_WINE_SIMD,
#                  else "sse2 avx2"): the host checks and the bursts of each DLL run once per
#                  value with it set, so that both vector paths give the reference bursts
#                  (wine hands the environment to Windows programs; a path the processor
#                  lacks falls back to the best it has). With an empty value they run once,
#                  with the environment as it is.
# Prints one line per step and "N passed, N failed"; exit status 0 only when all passed.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
win32_build=${ZR_WIN_BUILD:-$repo/build-win}
win64_build=${ZR_WIN64_BUILD:-$repo/build-win64}
linux_build=${ZR_LINUX_BUILD:-$repo/build-wine-reference}
simd_settings=${ZR_WINE_SIMD-"sse2 avx2"}
keep_prefix=0
while [ $# -gt 0 ]; do
  case "$1" in
    --win-build) win32_build=$2; shift 2 ;;
    --win64-build) win64_build=$2; shift 2 ;;
    --linux-build) linux_build=$2; shift 2 ;;
    --simd) simd_settings=$2; shift 2 ;;
    --keep-prefix) keep_prefix=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
absolute() { mkdir -p "$1" && (cd "$1" && pwd); }
linux_build=$(absolute "$linux_build") || exit 2

passed=0
failed=0
failures=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# ---- the builds ------------------------------------------------------------------------------
# Each DLL under test has a bitness (32, 64), its build folder and the file format objdump
# reports for it; its files go to C:\zrdts\x86 or C:\zrdts\x64 in the prefix.
bits_list=()
declare -A build_of folder_of format_of
add_build() {  # bits, build folder, stage folder, file format
  [ "$2" = none ] && return 0
  local dir
  dir=$(cd "$2" 2>/dev/null && pwd) || {
    echo "no $1-bit cross build at $2 (build it, or pass none to leave it out)" >&2
    exit 2
  }
  bits_list+=("$1")
  build_of[$1]=$dir
  folder_of[$1]=$3
  format_of[$1]=$4
}
add_build 32 "$win32_build" x86 pei-i386
add_build 64 "$win64_build" x64 pei-x86-64
[ ${#bits_list[@]} -gt 0 ] || { echo "no cross build to test" >&2; exit 2; }

programs=(tests/adapters/com/com_host_checks.exe tests/adapters/wine/registration_checks.exe
          tests/adapters/wine/burst_writer.exe)
for bits in "${bits_list[@]}"; do
  for file in src/adapters/com/ZRDTSIEn.dll "${programs[@]}"; do
    if [ ! -f "${build_of[$bits]}/$file" ]; then
      echo "missing ${build_of[$bits]}/$file: build the cross build first (cmake --build ${build_of[$bits]})" >&2
      exit 2
    fi
  done
done
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 2; }
if [ -n "${build_of[64]:-}" ] && [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null; then
  echo "wine64 is not installed (Debian package wine64)" >&2
  exit 2
fi

# ---- imports and exports of each DLL ---------------------------------------------------------
objdump_of() {  # the build's own objdump, else any that reads PE files
  local tool
  tool=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
  command -v "$tool" 2>/dev/null || command -v x86_64-w64-mingw32-objdump ||
    command -v i686-w64-mingw32-objdump || command -v objdump
}
for bits in "${bits_list[@]}"; do
  if cmake "-DOBJDUMP=$(objdump_of "${build_of[$bits]}")" \
       "-DMODULE=${build_of[$bits]}/src/adapters/com/ZRDTSIEn.dll" \
       "-DEXPECTED=DllCanUnloadNow;DllGetClassObject;DllRegisterServer;DllUnregisterServer;_ZN15CZRGlobalMemObjaSERKS_" \
       "-DALLOWED_IMPORTS=advapi32.dll;kernel32.dll;msvcrt.dll;ole32.dll;shlwapi.dll" \
       "-DFORMAT=${format_of[$bits]}" -P "$repo/tests/adapters/com/check_exports.cmake" 2>&1 |
       sed 's/^-- /      /'; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    pass "$bits-bit ZRDTSIEn.dll (${format_of[$bits]}) imports only system DLLs and exports the five names undecorated"
  else
    fail "$bits-bit ZRDTSIEn.dll import/export tables"
  fi
done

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
if [ -n "${build_of[64]:-}" ]; then export WINEARCH=win64; else export WINEARCH=win32; fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d "${TMPDIR:-/tmp}/zrdts-wine-out.XXXXXX")
cleanup() {
  trap '' PIPE  # a reader of the output that has gone must not stop the cleaning up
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
trap 'exit 1' HUP INT TERM PIPE

# wine with no input and its own chatter kept out of the log unless a step fails
run_wine() {
  local log=$work/wine.log
  wine "$@" </dev/null >"$log" 2>&1
  local status=$?
  grep -v -e '^wine: ' -e 'fixme:' -e '^[0-9a-f]*:err:' "$log" | sed 's/\r$//; s/^/      /'
  return $status
}

start=$(now)
# One server for wineboot and all the steps, rather than one started per program; the
# steps need not wait for wineboot's services to wind down.
wineserver -p
if wineboot -i </dev/null >"$work/wineboot.log" 2>&1; then
  pass "fresh ${WINEARCH#win}-bit prefix created in $(elapsed "$start") s"
else
  fail "wineboot in a fresh prefix"
  sed 's/^/      /' "$work/wineboot.log" | tail -20
  echo "$passed passed, $failed failed"
  exit 1
fi

# Each bitness's programs and DLLs side by side on drive C:, so that paths are plain Windows
# paths and a host finds the DLL of its own bitness beside it.
stage=$prefix/drive_c/zrdts
winroot='C:\zrdts'
for bits in "${bits_list[@]}"; do
  mkdir -p "$stage/${folder_of[$bits]}"
  cp "${build_of[$bits]}"/src/adapters/com/ZRDTSIEn*.dll "${programs[@]/#/${build_of[$bits]}/}" \
     "$stage/${folder_of[$bits]}/"
done
cd "$stage" || exit 2

# the regsvr32 of a bitness: System32 holds the prefix's own, SysWOW64 the 32-bit one
regsvr32_of() {
  if [ "$1" = 32 ] && [ "$WINEARCH" = win64 ]; then
    echo 'C:\windows\syswow64\regsvr32.exe'
  else
    echo 'C:\windows\system32\regsvr32.exe'
  fi
}
module_of() { echo "$winroot\\${folder_of[$1]}\\ZRDTSIEn.dll"; }
checks_of() { echo "$stage/${folder_of[$1]}/registration_checks.exe"; }

# ---- the Linux build's bursts ---------------------------------------------------------------
linux_bursts=$work/bursts-linux.bin
if ! "$burst_writer_linux" "$linux_module" "$linux_bursts" >"$work/linux.log" 2>&1; then
  fail "burst_writer of the Linux build"
  sed 's/^/      /' "$work/linux.log"
  linux_bursts=""
fi

# ---- host checks and bursts, once per vector-path setting -----------------------------------
read -r -a simd_values <<<"$simd_settings"
[ ${#simd_values[@]} -gt 0 ] || simd_values=("")
host_and_bursts() {  # bits, label of the setting
  local bits=$1 label=$2 folder=${folder_of[$1]}
  local modules=("$winroot\\$folder\\ZRDTSIEn.dll")
  [ -f "$stage/$folder/ZRDTSIEn_hooks.dll" ] && modules+=("$winroot\\$folder\\ZRDTSIEn_hooks.dll")
  local what="$bits-bit host checks against ${modules[*]##*\\}$label"
  if run_wine "$stage/$folder/com_host_checks.exe" "${modules[@]}"; then pass "$what"; else fail "$what"; fi

  local name=bursts-$bits${label:+-${label//[^A-Za-z0-9]/_}}.bin
  what="bursts of the $bits-bit DLL$label"
  if ! run_wine "$stage/$folder/burst_writer.exe" "$(module_of "$bits")" "$winroot\\$name"; then
    fail "$what: burst_writer failed"
  elif [ -z "$linux_bursts" ]; then
    fail "$what: no Linux bursts to compare with"
  elif cmp -s "$stage/$name" "$linux_bursts"; then
    pass "$what identical to the Linux build's ($(stat -c %s "$linux_bursts") bytes, three formats)"
  else
    fail "$what differ from the Linux build's"
    cmp "$stage/$name" "$linux_bursts" | sed 's/^/      /'
  fi
}

# ---- registration of one DLL in its own view ------------------------------------------------
registry_is() {  # bits, "absent" or a RefCount: that bitness's view holds that
  local check=(expect "$2")
  [ "$2" = absent ] && check=(absent)
  run_wine "$(checks_of "$1")" "${check[@]}"
}
regsvr32_step() {  # description, bits, expected state of its view, regsvr32 arguments
  local what=$1 bits=$2 state=$3
  shift 3
  if ! run_wine "$(regsvr32_of "$bits")" "$@"; then
    fail "$what: regsvr32 $* failed"
  elif registry_is "$bits" "$state"; then
    pass "$what"
  else
    fail "$what: registry not as expected"
  fi
}
registration() {  # bits
  local bits=$1 module
  module=$(module_of "$1")
  if run_wine "$(checks_of "$bits")" scenario "$module"; then
    pass "$bits-bit registration in HKEY_LOCAL_MACHINE through the exports"
  else
    fail "$bits-bit registration in HKEY_LOCAL_MACHINE through the exports"
  fi
  local r="$bits-bit regsvr32"
  regsvr32_step "$r /s registers (RefCount 1)" "$bits" 1 /s "$module"
  regsvr32_step "$r /s again (RefCount 2)" "$bits" 2 /s "$module"
  regsvr32_step "$r /u /s (RefCount 1)" "$bits" 1 /u /s "$module"
  regsvr32_step "$r /u /s removes the keys" "$bits" absent /u /s "$module"
  regsvr32_step "$r /u /s of a missing registration" "$bits" absent /u /s "$module"
  # regsvr32 reports failure through its exit status, or the steps above prove nothing.
  if run_wine "$(regsvr32_of "$bits")" /s "$winroot\\NoSuchModule.dll"; then
    fail "$r /s on a missing module should fail"
  else
    pass "$r /s on a missing module fails"
  fi
}

for bits in "${bits_list[@]}"; do
  step_start=$(now)
  for setting in "${simd_values[@]}"; do
    if [ -n "$setting" ]; then
      ZRDTSENC_SIMD=$setting host_and_bursts "$bits" " (ZRDTSENC_SIMD=$setting)"
    else
      host_and_bursts "$bits" ""
    fi
  done
  registration "$bits"
  echo "      $bits-bit steps took $(elapsed "$step_start") s"
done

# ---- both DLLs registered at once -----------------------------------------------------------
side_by_side_step() {  # description, then (bits, state) pairs that must hold
  local what=$1 ok=0
  shift
  while [ $# -gt 0 ]; do
    if [ "$2" = create ]; then
      run_wine "$(checks_of "$1")" create || ok=1
    else
      registry_is "$1" "$2" || ok=1
    fi
    shift 2
  done
  if [ $ok -eq 0 ]; then pass "$what"; else fail "$what"; fi
}
side_by_side_register() {  # description, bits, regsvr32 arguments without the module, then pairs
  local what=$1 bits=$2 action=$3
  shift 3
  if run_wine "$(regsvr32_of "$bits")" $action "$(module_of "$bits")"; then
    side_by_side_step "$what" "$@"
  else
    fail "$what: regsvr32 $action failed"
  fi
}
if [ -n "${build_of[32]:-}" ] && [ -n "${build_of[64]:-}" ]; then
  step_start=$(now)
  side_by_side_register "32-bit DLL registered: RefCount 1 in the WOW64 view, nothing in the 64-bit view" \
    32 /s 32 1 64 absent
  side_by_side_register "64-bit DLL registered beside it: each view has its own RefCount 1" \
    64 /s 64 1 32 1
  side_by_side_step "a 32-bit and a 64-bit host each create the encoder from the registration" \
    32 create 64 create
  side_by_side_register "32-bit DLL removed: the 64-bit registration stays and serves its host" \
    32 "/u /s" 32 absent 64 1 64 create
  side_by_side_register "32-bit DLL registered again beside the 64-bit one" \
    32 /s 32 1 64 1
  side_by_side_register "64-bit DLL removed: the 32-bit registration stays and serves its host" \
    64 "/u /s" 64 absent 32 1 32 create
  side_by_side_register "32-bit DLL removed: both views empty" \
    32 "/u /s" 32 absent 64 absent
  echo "      side-by-side steps took $(elapsed "$step_start") s"
fi

wineserver -k >/dev/null 2>&1
wineserver -w
echo "wine steps took $(elapsed "$start") s in all"
if [ "$failed" -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
