#!/usr/bin/env bash
# Sets up a fresh machine, builds the programs, starts the stand-in provincial office on this
# machine with a generated province, and starts the workstation client pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMAR_BENCH=OFF
# Only what runs here: the programs and the files beside them, not the tests.
cmake --build build --target zelmar_programs

bin=$PWD/build/bin
office=${ZELMAR_OFFICE_DIR:-$PWD/build/office}
port=${ZELMAR_OFFICE_PORT:-9408}
if [ ! -f "$office/province.db" ]; then
    "$bin/zelmarc-office" generate "$office" --seed 2012 --examinees 3000
    # The first files of every track arrive at once; the rest follow every two minutes.
    for track in 1/1/1 1/5/1 2/A/1 2/a/1; do
        "$bin/zelmarc-office" deliver "$office" --track "$track" --count 600
    done
fi
bash scripts/make-office-cert.sh "$office"
# The workstation trusts the office through the CA file beside the program.
cp "$office/office-ca.pem" "$bin/office-ca.pem"

headless=
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=1
fi

# The office audits results it receives and publishes a track's roster when the track is ready,
# a few seconds later each.
"$bin/zelmarc-office" serve "$office" --listen 127.0.0.1 --port "$port" \
    --auto-audit 5 --audit-share 10 --auto-roster 5 &
office_pid=$!
deliver_pid=
if [ -n "$headless" ]; then
    # A headless season plays to the roster, so every file is delivered at once.
    for track in 1/1/1 1/5/1 2/A/1 2/a/1; do
        "$bin/zelmarc-office" deliver "$office" --track "$track" --all >/dev/null
    done
else
    "$bin/zelmarc-office" deliver "$office" --track 1/5/1 --count 200 --auto 120 >/dev/null 2>&1 &
    deliver_pid=$!
fi
trap 'kill $office_pid $deliver_pid 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

user=10001
password=demo1234
cat <<TEXT
Stand-in office: 127.0.0.1:$port, province 北京 (beijing)
Demo account:    user $user, password $password
TEXT

if [ -n "$headless" ]; then
    echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the workstation window cannot open."
    commands=$("$bin/zelmarc" --help 2>/dev/null || true)
    if grep -Eq '^[[:space:]]+season([[:space:]]|$)' <<<"$commands"; then
        echo "Playing the season headless instead: zelmarc season --office 127.0.0.1:$port --province beijing --user $user"
        ZELMAR_PASSWORD="$password" "$bin/zelmarc" season --office "127.0.0.1:$port" --province beijing --user "$user" "$@"
    else
        echo "Note: this build has no \"zelmarc season\" command yet, so there is nothing to run headless."
        echo "Start the script again on a machine with a display to log in with the workstation client."
    fi
    exit 0
fi

# The province list entry of 北京 is pointed at this office before the login dialog opens; the
# office's CA file lies beside the program, where the client looks for it.
"$bin/ZelmarCA" --office "beijing=127.0.0.1:$port" "$@"
