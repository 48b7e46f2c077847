#!/usr/bin/env bash
# Runs the alerting rules' unit tests. Skips (77) only when promtool is not installed at all;
# scripts/install-deps brings it with Debian's prometheus package.
set -euo pipefail
rules_dir=$1
if ! command -v promtool >/dev/null; then
  echo "promtool not found (Debian package prometheus): the alerting rules are not tested" >&2
  exit 77
fi
cd "$rules_dir"
promtool check rules varnel.rules.yml
promtool test rules varnel.rules.test.yml
