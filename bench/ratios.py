#!/usr/bin/env python3
"""Medians of the benchmarks' repetitions, their ratios to the baselines, and the goals.

Reads Google Benchmark's JSON output (run with repetitions and aggregates).
Benchmarks are named "<benchmark>/<implementation>[/<arg>:<value>...]".
Prints Markdown, ready to paste: the machine, the lock goals met (how many
cases of each group meet each goal), the lock's matrix (every contention
case's figures, ours beside glibc's rwlock, and whether it meets the goals),
the cases that miss, then one table per remaining goal and the figures that
have no goal. With --results FILE it also writes all of it to FILE.
"""
import argparse
import io
import os
import platform
import re
import sys
from collections import defaultdict
from contextlib import redirect_stdout
import json

# benchmark -> the implementation its ratios are taken to.
BASELINES = {
    "read_cycle": "glibc_rwlock",
    "write_cycle": "glibc_rwlock",
    "mixed_load": "glibc_rwlock",
    "dedicated_writers": "glibc_rwlock",
    "service_load": "glibc_rwlock",
    "fifo_writer": "glibc_rwlock",
    "fifo_readers": "glibc_rwlock",
    "long_writer": "glibc_rwlock",
    "load_unload": "dlopen_dlsym",
    "close_pass": "scan",
    "registration": "push",
}


def every(variant):
    return True


def one_thread(variant):
    return variant.get("threads") == 1


def several_threads(variant):
    return variant.get("threads", 0) > 1


# (title, benchmark, figure, which cases, bound on ours / baseline, "max" or "min").
# A figure is "time" (the run's real time, ns) or a counter's name.
# The first two, the lock's pairs, count among the lock goals.
GOALS = [
    ("Read pair, one thread", "read_cycle", "time", one_thread, 0.95, "max"),
    ("Write pair, one thread", "write_cycle", "time", one_thread, 0.8, "max"),
    ("Read cycle, 2-8 threads", "read_cycle", "time", several_threads, 1.0, "max"),
    ("Load + unload, 100 functions", "load_unload", "time", every, 1.05, "max"),
    ("Close pass, 1,000 records", "close_pass", "time", every, 1.1, "max"),
]

# (title, benchmark, figures): everything else worth a look.
FIGURES = [
    ("Reader behind a writer holding 100 ms with 1 ms gaps, reader wait", "long_writer", ["p99_ns", "max_ns"]),
    ("Read cycle, every implementation", "read_cycle", ["time"]),
    ("Registration of new records", "registration", ["time"]),
]
PAIR_GOALS = 2

# The lock's matrix: (group, its benchmarks). Every case of these meets the
# waits goal when each side's longest wait (read_max_ns, write_max_ns) is at
# most twice glibc's, or under 20 ms where glibc's is under 10 ms (together:
# at most the larger of twice glibc's and 20 ms); a side with no operations
# waited nothing. It meets the throughput goal at ops_per_s >= 0.95 x glibc's.
MATRIX = [
    ("Mixed threads", ["mixed_load"]),
    ("Dedicated writers", ["dedicated_writers"]),
    ("Service load and real-time", ["service_load", "fifo_writer", "fifo_readers"]),
]
WAIT_FACTOR, WAIT_FLOOR_NS = 2.0, 20e6
THROUGHPUT_BOUND = 0.95
SIDES = ("read", "write")

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def split_name(run_name):
    """'mixed_load/ours/threads:8/writes:1/cpus:2/iterations:1/manual_time'
    -> ('mixed_load', 'ours', 'threads:8/writes:1/cpus:2')."""
    parts = run_name.split("/")
    kept = [p for p in parts[2:] if p not in ("real_time", "manual_time") and not p.startswith("iterations:")]
    return parts[0], parts[1], "/".join(kept)


def parse_variant(variant):
    """'threads:8/writes:1' -> {'threads': 8, 'writes': 1}; a bare argument is 'arg'."""
    fields = {}
    for part in filter(None, variant.split("/")):
        key, _, value = part.rpartition(":")
        fields[key or "arg"] = int(value) if value.isdigit() else value
    return fields


def figure(entry, name):
    if name == "time":
        return entry["real_time"] * UNIT_NS[entry["time_unit"]]
    return entry.get(name)


def aggregates(report, name):
    """{benchmark: {variant: {implementation: entry}}} of one aggregate ("median", "mean")."""
    table = defaultdict(lambda: defaultdict(dict))
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") != name or entry.get("error_occurred"):
            continue
        benchmark, implementation, variant = split_name(entry["run_name"])
        table[benchmark][variant][implementation] = entry
    return table


def medians(report):
    """The medians of the repetitions; a run of one repetition has no aggregates, and its runs are its figures."""
    if any(entry.get("aggregate_name") == "median" for entry in report["benchmarks"]):
        return aggregates(report, "median")
    return aggregates(report, None)


def variant_key(variant):
    """Orders 'threads:2' before 'threads:10'."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", variant)]


def number(value, name):
    """A figure for the table: times with their unit, counts with a suffix."""
    if value is None:
        return ""
    if name == "time" or name.endswith("_ns"):
        for unit, size in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
            if value >= size:
                return f"{value / size:.3g} {unit}"
        return f"{value:.3g} ns"
    for suffix, size in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= size:
            return f"{value / size:.3g}{suffix}"
    return f"{value:.3g}"


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---:" if i else "---" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def ratio_of(entries, implementation, baseline, name):
    ours, base = figure(entries.get(implementation, {}), name), figure(entries.get(baseline, {}), name)
    if ours is None or not base:
        return None
    return ours / base


def goal_rows(table, benchmark, name, selected, bound, sense):
    """[(variant, ours, baseline's, ratio, within)] of the goal's cases."""
    baseline = BASELINES[benchmark]
    rows = []
    for variant in sorted((v for v in table.get(benchmark, {}) if selected(parse_variant(v))), key=variant_key):
        entries = table[benchmark][variant]
        ratio = ratio_of(entries, "ours", baseline, name)
        within = ratio is not None and (ratio <= bound if sense == "max" else ratio >= bound)
        rows.append((variant or "-", figure(entries.get("ours", {}), name), figure(entries.get(baseline, {}), name),
                     ratio, within))
    return rows


def bound_text(benchmark, bound, sense):
    return f"ours / {BASELINES[benchmark]} {'<=' if sense == 'max' else '>='} {bound}"


def goal_counts(table, title, benchmark, name, selected, bound, sense):
    cases = goal_rows(table, benchmark, name, selected, bound, sense)
    return [title, bound_text(benchmark, bound, sense), f"{sum(c[4] for c in cases)} of {len(cases)}"] if cases else None


def print_summary(table):
    """The goals outside the lock's matrix and pairs."""
    rows = [row for goal in GOALS[PAIR_GOALS:] if (row := goal_counts(table, *goal))]
    if rows:
        print("\n**Other goals**\n")
        print(markdown(["goal", "bound", "cases within"], rows))


def wait_within(ours, base):
    """Ours within the waits goal against glibc's longest wait (None: no operations, no wait)."""
    return (ours or 0) <= max(WAIT_FACTOR * (base or 0), WAIT_FLOOR_NS)


def matrix_case(entries, baseline):
    """One case of the matrix: its figures, ours and the baseline's, and the goals it meets."""
    ours, base = entries.get("ours", {}), entries.get(baseline, {})
    throughput = ratio_of(entries, "ours", baseline, "ops_per_s")
    sides_within = {side: wait_within(figure(ours, f"{side}_max_ns"), figure(base, f"{side}_max_ns")) for side in SIDES}
    return {
        "ours": ours, "base": base, "throughput": throughput,
        "throughput_within": throughput is not None and throughput >= THROUGHPUT_BOUND,
        "sides_within": sides_within, "waits_within": all(sides_within.values()),
    }


def matrix_cases(table, benchmarks):
    """[(benchmark, variant, case)] of one group, in order."""
    return [(benchmark, variant, matrix_case(table[benchmark][variant], BASELINES[benchmark]))
            for benchmark in benchmarks for variant in sorted(table.get(benchmark, {}), key=variant_key)]


MATRIX_FIGURES = [("ops/s", "ops_per_s"), ("read max", "read_max_ns"), ("read p99", "read_p99_ns"),
                  ("write max", "write_max_ns"), ("write p99", "write_p99_ns"), ("slowest share", "slowest_share")]


def yes_no(within):
    return "yes" if within else "**no**"


def print_lock_goals(table):
    """How many cases of each group meet each goal, and the pairs."""
    rows = []
    for group, benchmarks in MATRIX:
        cases = matrix_cases(table, benchmarks)
        if not cases:
            continue
        count = len(cases)
        waits = sum(c["waits_within"] for _, _, c in cases)
        throughput = sum(c["throughput_within"] for _, _, c in cases)
        both = sum(c["waits_within"] and c["throughput_within"] for _, _, c in cases)
        rows.append([group, str(count), f"{waits} of {count}", f"{throughput} of {count}", f"{both} of {count}"])
    for title, benchmark, name, selected, bound, sense in GOALS[:PAIR_GOALS]:
        cases = goal_rows(table, benchmark, name, selected, bound, sense)
        if cases:
            within = f"{sum(c[4] for c in cases)} of {len(cases)}"
            rows.append([f"{title} (time, {bound_text(benchmark, bound, sense)})", str(len(cases)), "", within, within])
    print("\n**Lock goals met** (waits: each side's longest wait <= 2 x glibc's, or < 20 ms where glibc's is"
          f" < 10 ms; throughput: ops/s >= {THROUGHPUT_BOUND} x glibc's; pairs: time)\n")
    print(markdown(["cases", "count", "waits within", "throughput / time within", "both"], rows))


def print_matrix(table):
    """Every case of every group: ours beside glibc's, and the goals it meets."""
    for group, benchmarks in MATRIX:
        cases = matrix_cases(table, benchmarks)
        if not cases:
            continue
        header = ["case"] + [f"{label} {who}" for label, _ in MATRIX_FIGURES for who in ("ours", "glibc")]
        header += ["ops ratio", "waits", "throughput"]
        rows = []
        for benchmark, variant, case in cases:
            row = [f"{benchmark} {variant}" if len(benchmarks) > 1 else variant]
            row += [number(figure(case[who], name), name) for _, name in MATRIX_FIGURES for who in ("ours", "base")]
            row += ["n/a" if case["throughput"] is None else f"{case['throughput']:.2f}",
                    yes_no(case["waits_within"]), yes_no(case["throughput_within"])]
            rows.append(row)
        print(f"\n**{group}** (medians)\n")
        print(markdown(header, rows))


def print_misses(table):
    """The matrix cases that miss a goal, and by how much."""
    rows = []
    for group, benchmarks in MATRIX:
        for benchmark, variant, case in matrix_cases(table, benchmarks):
            for side in SIDES:
                if not case["sides_within"][side]:
                    ours, base = figure(case["ours"], f"{side}_max_ns"), figure(case["base"], f"{side}_max_ns") or 0
                    bound = max(WAIT_FACTOR * base, WAIT_FLOOR_NS)
                    rows.append([f"{benchmark} {variant}", f"{side} max wait", number(ours, "max_ns"), number(base, "max_ns"),
                                 number(bound, "max_ns"), f"{ours / bound:.2f} x the bound"])
            if not case["throughput_within"]:
                ratio = case["throughput"]
                rows.append([f"{benchmark} {variant}", "throughput", number(figure(case["ours"], "ops_per_s"), ""),
                             number(figure(case["base"], "ops_per_s"), ""), f">= {THROUGHPUT_BOUND} x glibc",
                             "n/a" if ratio is None else f"{ratio:.2f} x glibc"])
    for title, benchmark, name, selected, bound, sense in GOALS[:PAIR_GOALS]:
        for variant, ours, base, ratio, within in goal_rows(table, benchmark, name, selected, bound, sense):
            if not within:
                rows.append([f"{benchmark} {variant}", "time", number(ours, name), number(base, name),
                             f"<= {bound} x glibc", "n/a" if ratio is None else f"{ratio:.2f} x glibc"])
    print(f"\n**Cases that miss** ({len(rows)})\n")
    if rows:
        print(markdown(["case", "goal", "ours", "glibc", "bound", "miss"], rows))


def machine(report):
    """The machine, as the host that runs this sees it (right after the benchmark), and the load."""
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 platform.processor())
    start = ", ".join(f"{x:.1f}" for x in report["context"].get("load_avg", []))
    end = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    libc = os.confstr("CS_GNU_LIBC_VERSION") if "CS_GNU_LIBC_VERSION" in os.confstr_names else ""
    return (f"machine: nproc {len(os.sched_getaffinity(0))}, {model}, kernel {platform.release()}, {libc};"
            f" load average {start} at the start, {end} at the end")


def print_goal(table, title, benchmark, name, selected, bound, sense):
    cases = goal_rows(table, benchmark, name, selected, bound, sense)
    if not cases:
        return
    rows = [[variant, number(ours, name), number(base, name), "n/a" if ratio is None else f"{ratio:.2f}",
             "yes" if within else "**no**"] for variant, ours, base, ratio, within in cases]
    within = sum(c[4] for c in cases)
    print(f"\n**{title}** ({benchmark} {name}; goal: {bound_text(benchmark, bound, sense)}): {within} of {len(rows)} within\n")
    print(markdown(["case", "ours", BASELINES[benchmark], "ratio", "within"], rows))


def print_figures(table, title, benchmark, names):
    variants = table.get(benchmark, {})
    if not variants:
        return
    baseline = BASELINES[benchmark]
    found = {i for entries in variants.values() for i in entries}
    implementations = sorted(found, key=lambda i: (i != "ours", i != baseline, i))
    header = ["case"] + [f"{i} {n}" for n in names for i in implementations]
    header += [f"ours/{baseline} {n}" for n in names if n != "acquisitions"]
    rows = []
    for variant in sorted(variants, key=variant_key):
        entries = variants[variant]
        row = [variant or "-"] + [number(figure(entries.get(i, {}), n), n) for n in names for i in implementations]
        for n in names:
            if n != "acquisitions":
                ratio = ratio_of(entries, "ours", baseline, n)
                row.append("n/a" if ratio is None else f"{ratio:.2f}")
        rows.append(row)
    print(f"\n**{title}** (medians)\n")
    print(markdown(header, rows))


# The update pause's columns: (header, figure).
UPDATE_PAUSE = [("longest wait", "max_ns"), ("p99 wait", "p99_ns"),
                ("close to new version, median", "to_new_p50_ns"), ("close to new version, longest", "to_new_max_ns"),
                ("open pass", "open_ns"), ("updater waiting for a CPU", "update_queued_share"),
                ("objects mapped", "objects_mapped")]


def print_update_pause(report, table):
    """One row per case of update_pause/ours, with the floor of one reload beside it. A case in which
    any repetition had a call answer an old version after an update is void."""
    cases = table.get("update_pause", {})
    if not cases:
        return
    floor = number(figure(cases.get("", {}).get("dlopen_dlsym", {}), "time"), "time")
    means = aggregates(report, "mean").get("update_pause", {})
    rows = []
    for variant in sorted((v for v in cases if v), key=variant_key):
        ours = cases[variant].get("ours", {})
        mean = means.get(variant, {}).get("ours", {})
        wrong = round(mean.get("wrong_answers", 0) * mean.get("repetitions", 1))
        rows.append([variant] + [number(figure(ours, name), name) for _, name in UPDATE_PAUSE] +
                    [floor, f"**{wrong} (void)**" if wrong else "0"])
    print("\n**Field update: the pause of calls under the read lock** (update_pause, medians; wrong answers:"
          " all repetitions)\n")
    headers = ["case"] + [header for header, _ in UPDATE_PAUSE] + ["floor: dlopen + dlsym", "wrong answers"]
    print(markdown(headers, rows))


def print_report(report, title):
    if title:
        print(title)
        print()
    repetitions = next((e.get("repetitions") for e in report["benchmarks"] if e.get("repetitions")), 1)
    print(f"{machine(report)}; medians of {repetitions} repetitions")
    table = medians(report)
    print_lock_goals(table)
    print_misses(table)
    print_matrix(table)
    for goal in GOALS[:PAIR_GOALS]:
        if goal[1] in table:
            print_goal(table, *goal)
    print_summary(table)
    for goal in GOALS[PAIR_GOALS:]:
        if goal[1] in table:
            print_goal(table, *goal)
    for title_, benchmark, names in FIGURES:
        print_figures(table, title_, benchmark, names)
    print_update_pause(report, table)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="Google Benchmark's JSON output")
    parser.add_argument("--results", help="also write the whole report to this Markdown file")
    parser.add_argument("--title", default="", help="lines to head the report with (the command, the lock)")
    args = parser.parse_args()
    with open(args.json) as f:
        report = json.load(f)
    text = io.StringIO()
    with redirect_stdout(text):
        print_report(report, args.title)
    sys.stdout.write(text.getvalue())
    if args.results:
        os.makedirs(os.path.dirname(os.path.abspath(args.results)), exist_ok=True)
        with open(args.results, "w") as f:
            f.write(text.getvalue())
        print(f"\nwritten to {args.results}")


if __name__ == "__main__":
    main()
