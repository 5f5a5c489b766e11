#!/usr/bin/env bash
# season_scaling.sh BIN_DIR [EXAMINEES...]: `zelmarc season` end to end against generated
# provinces of the given sizes (examinees in all four tracks; default 50000 200000), each beside a
# raw insert of the rows the season leaves in the admission database.
#
# Per size: a province of one university (seed 2012, a quarter of the examinees per track), every
# file delivered before the clock starts, the office serving with an audit and a roster 0.2 s
# after they are due, then the season (policy "assign", poll 100 ms) from an empty home: the
# initialisation, every round, the audit and the roster. The raw insert copies every row of the
# season's final admission database into a fresh database of the same schema and indexes, one
# INSERT ... SELECT per table in one transaction (sqlite3 shell): the cheapest way those rows can
# be stored. Printed per size: season wall and CPU seconds, raw seconds, the ratio; at the end
# the growth exponent of wall and CPU time between consecutive sizes (log(t2/t1) / log(n2/n1)).
# The ratios are wall/wall and CPU/CPU: on a machine shared with other work the wall time of a
# process stretches with the load, its CPU time does not (the office's own CPU is not counted).
# ROUNDS=n repeats each measure n times, season and raw alternately (medians printed).
# WRAP="perf record -o FILE" (or "valgrind --tool=callgrind ...") runs the season under a profiler.
# The load average is printed before and after.
set -euo pipefail

bin=${1:?usage: season_scaling.sh BIN_DIR [EXAMINEES...]}
bin=$(cd "$bin" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(50000 200000)
rounds=${ROUNDS:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/season-scaling.XXXXXX")
port=$((20000 + RANDOM % 20000))
office_pid=
cleanup() {
    [ -z "$office_pid" ] || kill "$office_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds of wall and CPU (user + system) of a command: "wall cpu".
timed() {
    local out=$work/time.txt
    /usr/bin/time -f '%e %U %S' -o "$out" "$@" >"$work/last.log" 2>&1 || {
        cat "$work/last.log" >&2
        return 1
    }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$out"
}

raw_insert() {
    local db=$1 copy=$work/raw.db
    rm -f "$copy" "$copy-wal" "$copy-shm"
    {
        echo "PRAGMA journal_mode=WAL;"
        # Tables and indexes only: the change journal's triggers call functions the program
        # registers, and a raw insert journals nothing.
        sqlite3 "$db" "SELECT sql || ';' FROM sqlite_master WHERE type IN ('table', 'index') AND sql IS NOT NULL
            AND name NOT LIKE 'sqlite_%'"
    } | sqlite3 "$copy" >/dev/null
    {
        echo "ATTACH '$db' AS src; BEGIN;"
        sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'" |
            while read -r t; do echo "INSERT INTO main.\"$t\" SELECT * FROM src.\"$t\";"; done
        echo "COMMIT;"
    } >"$work/raw.sql"
    timed sqlite3 "$copy" ".read $work/raw.sql"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%10s %10s %9s %9s %8s %8s %8s %8s %8s\n' examinees files wall_s cpu_s raw_s raw_cpu ratio cpu_ratio rows
prev_n= prev_wall= prev_cpu=
results=()
for n in "${sizes[@]}"; do
    per_track=$((n / 4))
    province=$work/province-$n
    "$bin/zelmarc-office" generate "$province" --seed 2012 --examinees "$per_track" --universities 1 >/dev/null
    for track in 1/1/1 1/5/1 2/A/1 2/a/1; do
        "$bin/zelmarc-office" deliver "$province" --track "$track" --all >/dev/null
    done
    bash "$here/scripts/make-office-cert.sh" "$province" >/dev/null
    walls=() cpus=() raws=() rawcpus=()
    for ((r = 0; r < rounds; r++)); do
        # Every round from the same delivered province and an empty home.
        cp "$province/province.db" "$work/province-round.db"
        rm -rf "$work/home"
        "$bin/zelmarc-office" serve "$province" --address 127.0.0.1 --port "$port" \
            --auto-audit 0.2 --audit-share 10 --auto-roster 0.2 >"$work/office.log" 2>&1 &
        office_pid=$!
        sleep 1
        read -r wall cpu < <(timed ${WRAP:-} "$bin/zelmarc" season --office "127.0.0.1:$port" --province beijing \
            --user 10001 --password demo1234 --ca "$province/office-ca.pem" --home "$work/home" \
            --poll 100 --timeout 3600)
        grep '^track ' "$work/last.log" >"$work/summary-$n.txt" || true
        kill "$office_pid" && wait "$office_pid" 2>/dev/null || true
        office_pid=
        cp "$work/province-round.db" "$province/province.db"
        rm -f "$province/province.db-wal" "$province/province.db-shm"
        db=$(find "$work/home" -name ZelmarCUniv.mdb | head -1)
        read -r raw rawcpu < <(raw_insert "$db")
        walls+=("$wall") cpus+=("$cpu") raws+=("$raw") rawcpus+=("$rawcpu")
    done
    wall=$(printf '%s\n' "${walls[@]}" | median)
    cpu=$(printf '%s\n' "${cpus[@]}" | median)
    raw=$(printf '%s\n' "${raws[@]}" | median)
    rawcpu=$(printf '%s\n' "${rawcpus[@]}" | median)
    files=$(sqlite3 "$db" "SELECT count(*) FROM T_TDD")
    rows=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'" |
        while read -r t; do sqlite3 "$db" "SELECT count(*) FROM \"$t\""; done | awk '{ s += $1 } END { print s }')
    printf '%10s %10s %9s %9s %8s %8s %8.1f %8.1f %8s\n' "$n" "$files" "$wall" "$cpu" "$raw" "$rawcpu" \
        "$(awk -v a="$wall" -v b="$raw" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
        "$(awk -v a="$cpu" -v b="$rawcpu" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$rows"
    sed 's/^/    /' "$work/summary-$n.txt"
    if [ -n "$prev_n" ]; then
        results+=("$(awk -v n1="$prev_n" -v n2="$n" -v w1="$prev_wall" -v w2="$wall" -v c1="$prev_cpu" -v c2="$cpu" \
            'BEGIN { printf "exponent %s -> %s: wall %.2f, cpu %.2f", n1, n2, log(w2 / w1) / log(n2 / n1), log(c2 / c1) / log(n2 / n1) }')")
    fi
    prev_n=$n prev_wall=$wall prev_cpu=$cpu
    rm -rf "$province"
done
printf '%s\n' "${results[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
