#!/usr/bin/env python3
"""Prints the side-by-side table of a compare.sh results folder.

   python3 bench/compare/table.py FOLDER

The files are ROUND-SIDE-BENCH.json, as Google Benchmark writes them with repetitions and
aggregates only. Times are the medians over the rounds of each round's median, in the unit the
benchmark reports; "ratio" is after over before by CPU time. Side C, where present, is a second
run of the before build: "A/A" is C over A by CPU time, the noise of the moment beside the ratio.
"""
import json
import pathlib
import statistics
import sys


def read_runs(folder):
    """(bench, case, side) -> list of per-round {'cpu','real','cv','unit'}."""
    runs = {}
    for path in sorted(folder.glob("*-*-*.json")):
        round_, side, bench = path.stem.split("-", 2)
        try:
            data = json.loads(path.read_text())
        except (OSError, json.JSONDecodeError):
            continue
        by_case = {}
        for entry in data.get("benchmarks", []):
            case = entry.get("run_name", entry["name"])
            item = by_case.setdefault(case, {"unit": entry.get("time_unit", "ns")})
            if entry.get("error_occurred"):
                item["error"] = True
            aggregate = entry.get("aggregate_name")
            if aggregate == "median":
                item["cpu"] = entry["cpu_time"]
                item["real"] = entry["real_time"]
            elif aggregate == "cv":
                item["cv"] = entry["cpu_time"]
            elif aggregate is None and "cpu" not in item:
                # A single run (no repetitions) is its own median.
                item["cpu"] = entry["cpu_time"]
                item["real"] = entry["real_time"]
        for case, item in by_case.items():
            runs.setdefault((bench, case, side), []).append(item)
    return runs


def summary(items):
    """Median CPU and wall time over the rounds, and the side's noise."""
    good = [i for i in items if "cpu" in i and not i.get("error")]
    if not good:
        return None
    cpu = [i["cpu"] for i in good]
    middle = statistics.median(cpu)
    spread = (max(cpu) - min(cpu)) / middle if len(cpu) > 1 and middle > 0 else 0.0
    cv = statistics.median(i.get("cv", 0.0) for i in good)
    return {"cpu": middle, "real": statistics.median(i["real"] for i in good),
            "noise": max(spread, cv), "unit": good[0]["unit"], "rounds": len(good)}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: table.py FOLDER")
    runs = read_runs(pathlib.Path(sys.argv[1]))
    rows = [("bench", "case", "unit", "before cpu", "after cpu", "ratio", "noise", "A/A",
             "before wall", "after wall", "rounds")]
    for bench, case in sorted({(b, c) for b, c, _ in runs}):
        a = summary(runs.get((bench, case, "A"), []))
        b = summary(runs.get((bench, case, "B"), []))
        c = summary(runs.get((bench, case, "C"), []))
        if a is None or b is None:
            # A case only one commit has, or a run that failed (its log is in the folder).
            rows.append((bench, case, "", "absent" if a is None else f"{a['cpu']:.2f}",
                         "absent" if b is None else f"{b['cpu']:.2f}", "", "", "", "", "", ""))
            continue
        ratio = b["cpu"] / a["cpu"] if a["cpu"] > 0 else float("nan")
        again = f"{c['cpu'] / a['cpu']:.3f}" if c and a["cpu"] > 0 else ""
        rows.append((bench, case, a["unit"], f"{a['cpu']:.2f}", f"{b['cpu']:.2f}", f"{ratio:.3f}",
                     f"{max(a['noise'], b['noise']) * 100:.1f}%", again, f"{a['real']:.2f}",
                     f"{b['real']:.2f}", f"{min(a['rounds'], b['rounds'])}"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
