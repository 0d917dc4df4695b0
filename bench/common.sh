# Shell helpers of the benchmark scripts; sourced, not run.

# The smaller of two times in seconds; an empty first one (no time yet)
# gives the second.
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
