#!/usr/bin/env bash
# Writes an installation of the importer into a folder, the one way the demo,
# the Wine run and the benchmarks set one up:
#   DIR/registry.reg                  the registry: InstallPath, the database
#                                     (embedded), the error limit and timeout
#   DIR/install/                      InstallPath, with the event library
#   DIR/install/Setting/KFSettings.ini       the backup and error folders
#   DIR/install/Setting/2/product.ini        the product INI (error folder
#                                            default below InstallPath)
#   DIR/in/ DIR/backup/ DIR/errors/   input, backup and error folders
# Usage: tools/site.sh [--wine] [--library FILE] DIR [DATABASE]
#   --wine          paths as Wine shows the Linux root (drive Z:), and a
#                   registry file for Wine's regedit; without it, Linux paths
#                   and a file for KESTRAFOLD_REGISTRY
#   --library FILE  copied into InstallPath (libpellinor.so or Pellinor.dll)
#   DATABASE        the embedded database file (default DIR/veyrith.db)
set -euo pipefail
wine=0
library=
while [ $# -gt 0 ]; do
    case "$1" in
    --wine) wine=1; shift ;;
    --library) library=$2; shift 2 ;;
    -*) echo "site.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || { echo "usage: tools/site.sh [--wine] [--library FILE] DIR [DATABASE]" >&2; exit 2; }
dir=$(realpath -m "$1")
database=$(realpath -m "${2:-$dir/veyrith.db}")

mkdir -p "$dir/in" "$dir/backup" "$dir/errors" "$dir/install/Setting/2"
[ -z "$library" ] || cp "$library" "$dir/install/"

# A folder as the importer is given it, with its trailing separator.
if [ $wine -eq 1 ]; then
    path() { printf 'Z:%s' "$1" | tr / '\\'; }
    sep='\'
else
    path() { printf '%s' "$1"; }
    sep=/
fi
folder() { printf '%s%s' "$(path "$1")" "$sep"; }
# A string value of a .reg file: backslash and quote escaped.
reg() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold\\DBManager]\r\n'
    printf '"InstallPath"="%s"\r\n' "$(reg "$(folder "$dir/install")")"
    printf '"LOG_WRITEMAXERROR"=dword:0000000a\r\n"SQL_SP_TIMEOUT"=dword:00000e10\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold]\r\n'
    printf '"DSNName"="%s"\r\n' "$(reg "Provider=Embedded;Data Source=$(path "$database")")"
    printf '"DBUserID"=""\r\n"DBPWD"=""\r\n'
} >"$dir/registry.reg"
printf '[LOG_SETTINGS]\r\nIMPORT_BACKUP_PATH=%s\r\nIMPORT_ERR_PATH=%s\r\n' \
    "$(folder "$dir/backup")" "$(folder "$dir/errors")" >"$dir/install/Setting/KFSettings.ini"
printf '[LOG_TYPES]\r\nLOG_TYPE1=FileLogFile\r\n[PRODUCT_INFO]\r\nPRODUCT_INSTALLPATH=%s\r\n' \
    "$(folder "$dir/install")" >"$dir/install/Setting/2/product.ini"
