#!/bin/sh
# Runs the DER fuzz target for a bounded time from the committed seeds. New inputs go to a scratch
# corpus in the build tree, never into the seeds; any finding makes the run, and so the test, fail.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "$seeds"
