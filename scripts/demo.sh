#!/usr/bin/env bash
# Builds the plug-ins and runs examples/sparse_coding_demo.m in Octave.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
cd "$root/examples"
# Octave 7 prints a spurious "ignoring const execution_exception" line on exit.
octave-cli --no-gui --norc --silent --no-window-system sparse_coding_demo.m "$root/build/mex" 2>&1 |
  grep -v 'ignoring const execution_exception&'

