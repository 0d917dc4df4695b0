#!/usr/bin/env bash
# The demo on the embedded default database: builds the release preset,
# sets up an installation (tools/site.sh), writes the sample run's logs of all
# seventeen kinds and two faulty files (tools/sample-run.sh), runs the real
# importer over them, shows where the files went, the events that Pellinor
# wrote and what the database holds, and checks the sample run's outcome.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)"
bin=$PWD/build/linux-release

source tools/sample-run.sh

work=$(mktemp -d /tmp/ferrowin-demo-XXXXXX)
tools/site.sh --library "$bin/libpellinor.so" "$work"
export KESTRAFOLD_REGISTRY="$work/registry.reg"
export KESTRAFOLD_EVENTLOG="$work/events.log"

sample_logs "$bin/gen-logs" "$work/in" 500

echo "input: $(ls "$work/in" | wc -l) files in $work/in"
set +e
"$bin/ferrowin" "$work/in"
code=$?
set -e
echo "ferrowin exited with $code"
echo
echo "left in the input folder: $(ls -A "$work/in" | wc -l)"
echo "backup folder: $(ls "$work/backup" | wc -l) files"
echo "error folder:  $(ls "$work/errors" | tr '\n' ' ')"
echo
echo "events ($KESTRAFOLD_EVENTLOG):"
cat "$work/events.log" 2>/dev/null || echo "(none)"
echo
echo "database: $work/veyrith.db"
sqlite3 "$work/veyrith.db" "SELECT TableName, LogCount, MaxLogID FROM VY_LogHistory ORDER BY TableName;"
echo
events=0
[ ! -f "$work/events.log" ] || events=$(wc -l <"$work/events.log")
if sample_check "$code" "$work/backup" "$work/errors" "$events"; then
    echo "the sample run's expected outcome"
else
    echo "NOT the sample run's expected outcome" >&2
    exit 1
fi
