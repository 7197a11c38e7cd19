#!/usr/bin/env bash
# Rewrites tests/data/pinned_codes.txt, the codes and printed lines that the
# unit test PinnedCodes.EverySolverGivesItsPinnedCodesAndLines checks every
# solver against, from the solvers as they are now. Run it after a change
# that is meant to change codes, look at the diff, and say in the commit why
# the codes changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"${JOBS:-8}" --target unit_tests
PIN_CODES_OUT="$root/tests/data/pinned_codes.txt" \
  "$root/build/tests/unit_tests" --gtest_filter=PinnedCodes.EverySolverGivesItsPinnedCodesAndLines
