#!/usr/bin/env bash
# Runs the Windows builds under Wine: the x86_64 build under 64-bit Wine and
# the i686 build, the one that ships, under 32-bit Wine. Each build gets a
# Wine prefix of its own (removed afterwards), the Japanese code page and no
# display, and shows:
#   - each test program's gtest summary (any failed test fails the run);
#   - the events written through Pellinor.dll, in Wine's event channel as text
#     decoded from code page 932;
#   - Ferrowin.exe end to end over the sample run (tools/sample-run.sh), on
#     the embedded database, with the installation of tools/site.sh and its
#     registry imported by that prefix's own regedit.
# The i686 Ferrowin.exe and Pellinor.dll are the ones in the build's zip
# (target winzip), unpacked: what ships is what runs.
# Usage: tools/wine-tests.sh [BUILD...]
#   default: build/windows-x86_64 build/windows-i686
#   GENLOGS  the Linux sample-log writer (default build/linux-debug/gen-logs)
# A build whose programs are missing, or whose Wine cannot run, fails the run
# with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/sample-run.sh
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/windows-x86_64 build/windows-i686)
genlogs=${GENLOGS:-build/linux-debug/gen-logs}
programs=(platform_tests support_tests pellinor_tests embedded_tests)

work=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-wine-XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    for prefix in "$work"/prefix*; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "wine tests: $*" >&2
    exit 1
}
[ -x "$genlogs" ] || fail "no sample-log writer at $genlogs (build gen-logs in linux-debug, or set GENLOGS)"

# How this machine runs 32-bit programs (tools/install-deps.sh sets it up).
route32() {
    local entry=/proc/sys/fs/binfmt_misc/ferrowin-i386
    if [ -f "$entry" ] && grep -qx enabled "$entry"; then
        echo "qemu route ($(sed -n 's/^interpreter //p' "$entry") through binfmt_misc)"
    else
        echo "native route (the kernel runs i386 programs)"
    fi
}

# A Windows path of a Linux one: Wine shows the Unix root as drive Z:.
win() { printf 'Z:%s' "$1" | tr / '\\'; }

failed=0
# run_build BUILD: everything above for one build.
run_build() {
    local build=$1 bits wine exe test status
    local kind
    [ -f "$build/platform_tests.exe" ] ||
        fail "$build: no platform_tests.exe (build the preset with its tests)"
    kind=$(file -b "$build/platform_tests.exe")
    case "$kind" in
    PE32+*) bits=64 wine=/usr/lib/wine/wine64 ;;
    PE32*) bits=32 wine=/usr/lib/wine/wine ;;
    *) fail "$build/platform_tests.exe is not a Windows program: $kind" ;;
    esac
    [ -x "$wine" ] || fail "no $bits-bit Wine ($wine); tools/install-deps.sh installs it"
    echo "== $build under $bits-bit Wine"
    if [ $bits = 32 ]; then
        echo "32-bit programs: $(route32)"
    fi
    export WINEPREFIX=$work/prefix$bits WINEARCH=win$bits
    local out=$work/win$bits
    mkdir -p "$out"
    # wine and wineserver run with the code page of this locale (932); the
    # locale need not be installed on the host.
    wine_ja() { LC_ALL=ja_JP.UTF-8 timeout "$1" "$wine" "${@:2}"; }

    echo "-- Wine prefix ($("$wine" --version 2>&1))"
    timeout 600 "$wine" wineboot -i >"$out/wineboot.log" 2>&1 ||
        { tail -20 "$out/wineboot.log"; fail "the $bits-bit Wine prefix could not be made"; }
    # No X display here: the null graphics driver still gives windows and
    # messages, which SendPellinor's engine window needs.
    timeout 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true

    for test in "${programs[@]}"; do
        exe=$build/$test.exe
        [ -f "$exe" ] || fail "$build: no $test.exe"
        echo "-- $test"
        status=0
        # Wine's event log is its "eventlog" debug channel on standard error.
        WINEDEBUG=warn+eventlog wine_ja 900 "$exe" >"$out/$test.out" 2>"$out/$test.err" ||
            status=$?
        grep -E '^\[(==========|  PASSED  |  FAILED  |  SKIPPED )\]' "$out/$test.out" || true
        if [ "$status" -ne 0 ]; then
            echo "$test failed (exit $status):"
            grep -B2 -A12 -E 'Failure|FAILED' "$out/$test.out" | head -200
            tail -20 "$out/$test.err"
            failed=1
        fi
    done

    # The two events, as Wine decoded their code page 932 bytes: Pellinor's
    # own test text (データベース, tab, タブ) and the importer's catalogue
    # text (データベースのアクセスに失敗しました。).
    echo "-- events in Wine's event channel"
    for text in 'L"\30c7\30fc\30bf\30d9\30fc\30b9\t\30bf\30d6"' \
        'L"\30c7\30fc\30bf\30d9\30fc\30b9\306e\30a2\30af\30bb\30b9\306b\5931\6557\3057\307e\3057\305f\3002"'; do
        if grep -hF "warn:eventlog:ReportEventW $text" "$out/pellinor_tests.err"; then
            :
        else
            echo "missing event: $text"
            failed=1
        fi
    done

    # The importer end to end over the sample run.
    local program=$build
    if [ $bits = 32 ]; then
        local zip
        zip=$(ls -t "$build"/Ferrowin-*-win32.zip 2>/dev/null | head -n 1)
        [ -n "$zip" ] || fail "$build: no Ferrowin-*-win32.zip (cmake --build --preset windows-i686 --target winzip)"
        [ "$zip" -nt "$build/Ferrowin.exe" ] && [ "$zip" -nt "$build/Pellinor.dll" ] ||
            fail "$zip is older than the build (cmake --build --preset windows-i686 --target winzip)"
        mkdir -p "$out/zip"
        (cd "$out/zip" && cmake -E tar xf "$OLDPWD/$zip")
        program=$(dirname "$(find "$out/zip" -name Ferrowin.exe)")
        echo "-- Ferrowin.exe from $(basename "$zip")"
    else
        echo "-- Ferrowin.exe"
    fi
    [ -f "$program/Ferrowin.exe" ] && [ -f "$program/Pellinor.dll" ] ||
        fail "no Ferrowin.exe and Pellinor.dll in $program"
    local site=$out/site
    tools/site.sh --wine --library "$program/Pellinor.dll" "$site"
    timeout 120 "$wine" regedit /S "$(win "$site/registry.reg")" >/dev/null 2>&1 ||
        fail "regedit did not import $site/registry.reg"
    sample_logs "$genlogs" "$site/in" 50

    status=0
    WINEDEBUG=warn+eventlog wine_ja 900 "$program/Ferrowin.exe" "$(win "$site/in")" \
        >"$out/ferrowin.out" 2>"$out/ferrowin.err" || status=$?
    local events left rows
    events=$(grep -c "warn:eventlog:ReportEventW" "$out/ferrowin.err" || true)
    left=$(ls -A "$site/in" | wc -l)
    rows=$(sqlite3 "$site/veyrith.db" "SELECT SUM(LogCount) FROM VY_LogHistory" 2>/dev/null || echo none)
    echo "left in the input folder $left; rows $rows"
    if ! sample_check "$status" "$site/backup" "$site/errors" "$events" || [ "$left" -ne 0 ] ||
        [ "$rows" != "$(sample_rows_loaded)" ]; then
        echo "Ferrowin.exe under $bits-bit Wine did not import as expected"
        tail -20 "$out/ferrowin.err"
        failed=1
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

for build in "${builds[@]}"; do
    start=$SECONDS
    run_build "$build"
    echo "-- $build: $((SECONDS - start)) s"
done

[ "$failed" -eq 0 ] || exit 1
echo "Wine tests passed"
