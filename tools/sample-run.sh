# shellcheck shell=bash
# The sample run, and what an import of it must give. Sourced by
# tools/demo.sh, tools/install-test.sh and tools/wine-tests.sh, which run it
# on Linux, in a clean root from the .deb, and under Wine.
#
# The input: one file of each of the seventeen kinds, and two faulty files:
# a URL log whose every date is broken (20 bad rows, over the error limit of
# 10) and an empty print log. The outcome: exit code 1 (a run that imported),
# the seventeen good files in the backup folder, the two faulty ones in the
# error folder, and four events (010109 and the database error for each
# faulty file).

sample_loaded=17
sample_failed_files="PrintLogFile_PC-102_0001.csv URLLogFile_PC-102_0001.csv"
sample_events=4
sample_exit=1

# sample_logs GEN-LOGS FOLDER ROWS: writes the input; ROWS rows per good file.
sample_logs() {
    local genlogs=$1 folder=$2 faulty
    sample_rows=$3
    "$genlogs" "$folder" --rows "$sample_rows" >/dev/null
    faulty=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-faulty-XXXXXX")
    "$genlogs" "$faulty" --rows 20 --kind 2 --fault bad-date >/dev/null
    mv "$faulty"/*.csv "$folder/URLLogFile_PC-102_0001.csv"
    rmdir "$faulty"
    : >"$folder/PrintLogFile_PC-102_0001.csv"
}

# The rows that the run loads: every row of the good files.
sample_rows_loaded() { echo $((sample_loaded * sample_rows)); }

# sample_check EXIT BACKUP-FOLDER ERROR-FOLDER EVENTS: prints the outcome and
# returns 1, saying what differs, when it is not the sample's.
sample_check() {
    local code=$1 backed failed events=$4 ok=0
    backed=$(find "$2" -mindepth 1 -maxdepth 1 | wc -l)
    failed=$(ls "$3" | paste -sd ' ')
    echo "exit $code; backed up $backed files; error folder: $failed; events $events"
    [ "$code" = "$sample_exit" ] || { echo "expected exit code $sample_exit" >&2; ok=1; }
    [ "$backed" = "$sample_loaded" ] || { echo "expected $sample_loaded files backed up" >&2; ok=1; }
    [ "$failed" = "$sample_failed_files" ] ||
        { echo "expected in the error folder: $sample_failed_files" >&2; ok=1; }
    [ "$events" = "$sample_events" ] || { echo "expected $sample_events events" >&2; ok=1; }
    return $ok
}
