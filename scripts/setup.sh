#!/usr/bin/env bash
# Installs what building, testing and the demo need, when it is missing.
# As root it uses apt-get; otherwise it names the packages to install.
set -euo pipefail

packages=(g++ cmake make libgtest-dev libbenchmark-dev octave liboctave-dev clang libclang-rt-14-dev)
# Debian's own Python with scikit-learn serves the peer comparison in bench/.
if [[ "${SPARSE_WITH_PEERS:-0}" == 1 ]]; then packages+=(python3-sklearn); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Please install these packages first: ${missing[*]}" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
