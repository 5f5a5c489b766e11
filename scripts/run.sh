#!/usr/bin/env bash
# Sets up a fresh machine, builds the programs and starts the workstation client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
exec build/bin/ZelmarCA "$@"
