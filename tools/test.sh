#!/usr/bin/env bash
# Checks the formatting of the tracked sources, then builds and runs every
# test: the Linux debug build, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, again built by clang under its
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time, the two
# Windows builds with their tests and the Windows zip, both Windows builds
# under Wine (x86_64 under 64-bit Wine; i686, the zip's Ferrowin.exe and
# Pellinor.dll, under 32-bit Wine), and the .deb installed into a clean root.
# Each section ends with the seconds it took.
set -euo pipefail
cd "$(dirname "$0")/.."
section_start=$SECONDS
section() {
    [ -z "${section_name:-}" ] || echo "-- $section_name: $((SECONDS - section_start)) s"
    section_name=$1
    section_start=$SECONDS
    [ -z "$1" ] || echo "== $1"
}
# Prints which route runs 32-bit programs (native or qemu-i386).
section install-deps
tools/install-deps.sh

# Every tracked C++ source as the repository's .clang-format lays it out.
section clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
# linux-clang-ubsan: clang's UndefinedBehaviorSanitizer, which also checks
# enum values (g++'s does not).
for preset in linux-debug linux-asan linux-clang-ubsan; do
    section "$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [ "$preset" = linux-asan ]; then
        # Full stacks, so that the leak suppressions can name the driver.
        ASAN_OPTIONS=fast_unwind_on_malloc=0 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
            ctest --preset "$preset" -j "$jobs"
    else
        ctest --preset "$preset" -j "$jobs"
    fi
done

# The fuzz targets (clang, libFuzzer): about 45 s each from their seed
# corpora; any crash, leak, timeout or sanitizer report fails the run.
section linux-fuzz
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$jobs"
tools/fuzz.sh

# SQLite's amalgamation for the Windows embedded database.
section "SQLite amalgamation"
tools/fetch-sqlite.sh
# Both builds with the test programs that run under Wine.
for preset in windows-i686 windows-x86_64; do
    section "$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
if [ -x tools/check-exports.sh ]; then tools/check-exports.sh build/windows-i686; fi
tools/check-windows-package.sh build/windows-i686

# The zip first: the i686 run under Wine uses what it holds.
section "Windows zip"
cmake --build --preset windows-i686 --target winzip
zip=$(ls -t build/windows-i686/Ferrowin-*-win32.zip | head -n 1)
contents=$(cmake -E tar tf "$zip")
echo "$contents"
expected=(Ferrowin.exe Pellinor.dll VeyrithSchema.sql Ferrowin.reg)
for file in "${expected[@]}"; do
    grep -q "/$file\$" <<<"$contents" || { echo "$zip lacks $file" >&2; exit 1; }
done

section "wine (windows-x86_64 under 64-bit Wine, windows-i686 under 32-bit Wine)"
# Bounded: natively each build takes well under a minute; through Debian 12's
# qemu-i386 (a kernel without 32-bit support and no Debian 13 archive) the
# i686 run is much slower.
GENLOGS=build/linux-debug/gen-logs timeout 2400 tools/wine-tests.sh build/windows-x86_64 build/windows-i686

section package
bash tools/install-test.sh
section ""
echo "all tests passed"
