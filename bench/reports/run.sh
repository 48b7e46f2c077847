#!/usr/bin/env bash
# The reports' figures: 100 k and 1 M log rows to xlsx and CSV (each export in its own process),
# and most-searched on 1 M rows on SQLite (and PostgreSQL when VARNEL_PG_* are set).
#   bench/reports/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bench="$build/bench/reports/report_bench"
dir=$(mktemp -d /tmp/varnel-report-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
for rows in 100000 1000000; do
  rm -rf "$dir/db" && mkdir -p "$dir/db"
  "$bench" fill "$dir/db" "$rows"
  "$bench" export "$dir/db" csv
  "$bench" export "$dir/db" xlsx
done
"$bench" group "$dir/db"
if [ -n "${VARNEL_PG_HOST:-}" ]; then "$bench" group "$dir/db" pg; fi
