#!/usr/bin/env bash
# System calls per file of one ferrowin run over ten-row files with the load
# ledger, counted by `strace -c -f`: the calls that the run made, each
# divided by the number of files (the run's fixed start and end included).
# Run by hand, not in CI.
# Usage: bench/syscalls.sh [files] [build folder]
#   files         how many ten-row files (default 2000)
#   build folder  default build/linux-release, which the script builds; it
#                 must hold ferrowin and bench/importer-bench
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-2000}
bin=${2:-build/linux-release}
command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }
if [ "$bin" = build/linux-release ]; then
    cmake --preset linux-release >/dev/null
    cmake --build --preset linux-release -j "$(nproc)" --target ferrowin importer-bench >/dev/null
fi
work=$(mktemp -d /var/tmp/ferrowin-syscalls-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/install/Setting/2" "$work/backup" "$work/in"
printf '[LOG_SETTINGS]\r\nIMPORT_BACKUP_PATH=%s/backup/\r\n' "$work" \
    >"$work/install/Setting/KFSettings.ini"
printf '[LOG_TYPES]\r\nLOG_TYPE1=FileLogFile\r\n[PRODUCT_INFO]\r\nPRODUCT_INSTALLPATH=%s/install/\r\n' \
    "$work" >"$work/install/Setting/2/product.ini"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold\\DBManager]\r\n"InstallPath"="%s/install/"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold]\r\n"DSNName"="Provider=Embedded;Data Source=%s/db"\r\n"DBUserID"=""\r\n"DBPWD"=""\r\n' \
    "$work" "$work" >"$work/registry.reg"
export KESTRAFOLD_REGISTRY="$work/registry.reg"
"$bin/ferrowin" "$work/in/" >/dev/null 2>&1 || true  # makes the database
"$bin/bench/importer-bench" files "$work/in" "$files"
# A run that found the instance lock taken by another program ends with 0 at
# once and is counted again.
for attempt in $(seq 600); do
    code=0
    strace -c -f -o "$work/counts.txt" "$bin/ferrowin" "$work/in/" >/dev/null 2>&1 || code=$?
    [ "$code" = 0 ] || break
    sleep 0.1
done
[ "$(ls "$work/backup" | wc -l)" = "$files" ] || { echo "not every file was imported" >&2; exit 1; }
echo "system calls per file, $files ten-row files with the ledger ($bin/ferrowin)"
# strace -c: % time, seconds, usecs/call, calls, [errors,] syscall.
awk -v n="$files" '$1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
        printf "%8.2f  %s\n", $4 / n, $NF }' "$work/counts.txt" | sort -rn | head -25
awk -v n="$files" '$NF == "total" { printf "%8.2f  all calls\n", $4 / n }' "$work/counts.txt"
