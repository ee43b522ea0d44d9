#!/usr/bin/env python3
"""Medians of the benchmarks' repetitions, their ratios to the baselines, and the goals.

Reads Google Benchmark's JSON output (run with repetitions and aggregates).
Benchmarks are named "<benchmark>/<implementation>[/<arg>:<value>...]".
Prints Markdown tables, ready to paste: one per goal, with each case's
medians, ratio, bound and whether the ratio is within it, then the figures
that have no goal.
"""
import json
import re
import sys
from collections import defaultdict

# benchmark -> the implementation its ratios are taken to.
BASELINES = {
    "read_cycle": "glibc_rwlock",
    "writer_latency": "glibc_rwlock",
    "mixed_load": "glibc_rwlock",
    "long_writer": "glibc_rwlock",
    "load_unload": "dlopen_dlsym",
    "close_pass": "scan",
}


def every(variant):
    return True


def one_writer_many_readers(variant):
    return variant.get("writers") == 1 and variant.get("readers") in (32, 200)


def several_writers(variant):
    return variant.get("writers", 0) >= 2


def one_thread(variant):
    return variant.get("threads") == 1


def several_threads(variant):
    return variant.get("threads", 0) > 1


# (title, benchmark, figure, which cases, bound on ours / baseline, "max" or "min").
# A figure is "time" (the run's real time, ns) or a counter's name.
GOALS = [
    ("Writer wait p99, one writer, 32 and 200 readers", "writer_latency", "p99_ns", one_writer_many_readers, 2.0, "max"),
    ("Worst writer wait, 2 and 8 writers", "writer_latency", "max_ns", several_writers, 2.0, "max"),
    ("Throughput, operations per second", "mixed_load", "ops_per_s", every, 1.0, "min"),
    ("Slowest thread's share of the mean", "mixed_load", "slowest_share", every, 1.0, "min"),
    ("Read cycle, one thread", "read_cycle", "time", one_thread, 0.75, "max"),
    ("Read cycle, 2-8 threads", "read_cycle", "time", several_threads, 1.0, "max"),
    ("Load + unload, 100 functions", "load_unload", "time", every, 1.05, "max"),
    ("Close pass, 1,000 records", "close_pass", "time", every, 1.1, "max"),
]

# (title, benchmark, figures): everything else worth a look.
FIGURES = [
    ("Writer wait", "writer_latency", ["p50_ns", "p99_ns", "max_ns", "acquisitions"]),
    ("Writer's release", "writer_latency", ["release_p50_ns", "release_max_ns"]),
    ("Reader behind a writer holding 100 ms with 1 ms gaps, reader wait", "long_writer", ["p99_ns", "max_ns"]),
    ("Busiest thread's share of the mean", "mixed_load", ["busiest_share"]),
    ("Slowest thread's time asleep, share of the case", "mixed_load", ["slowest_asleep"]),
    ("Read cycle, every implementation", "read_cycle", ["time"]),
]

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
    return aggregates(report, "median")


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


def print_summary(table):
    rows = []
    for title, benchmark, name, selected, bound, sense in GOALS:
        cases = goal_rows(table, benchmark, name, selected, bound, sense)
        if cases:
            rows.append([title, bound_text(benchmark, bound, sense), f"{sum(c[4] for c in cases)} of {len(cases)}"])
    print("\n**Goals**\n")
    print(markdown(["goal", "bound", "cases within"], rows))


def print_goal(table, title, benchmark, name, selected, bound, sense):
    cases = goal_rows(table, benchmark, name, selected, bound, sense)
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


def main(path):
    with open(path) as f:
        report = json.load(f)
    context = report["context"]
    load = ", ".join(f"{x:.1f}" for x in context.get("load_avg", []))
    print(f"host {context.get('host_name')}: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz,"
          f" load average {load} at the start; medians of the repetitions")
    table = medians(report)
    print_summary(table)
    for goal in GOALS:
        if goal[1] in table:
            print_goal(table, *goal)
    for title, benchmark, names in FIGURES:
        print_figures(table, title, benchmark, names)
    print_update_pause(report, table)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ratios.py BENCHMARK_JSON")
    main(sys.argv[1])
