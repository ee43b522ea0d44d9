#!/usr/bin/env python3
"""Medians of the benchmarks' repetitions and their ratios to the baselines.

Reads Google Benchmark's JSON output (run with repetitions and aggregates)
and prints, per benchmark, a table of the median of each figure for every
implementation, and each implementation's ratio to the benchmark's baseline.
Benchmarks are named "<benchmark>/<implementation>[/...]".
"""
import json
import re
import sys
from collections import defaultdict

# benchmark -> (baseline implementation, figures: "time" or a counter name).
# writer_acquire's time is its mean acquisition time.
BENCHMARKS = {
    "read_cycle": ("glibc_rwlock", ["time"]),
    "writer_acquire": ("glibc_rwlock", ["p50_ns", "p99_ns", "time"]),
    "load_unload": ("dlopen_dlsym", ["time"]),
    "close_pass": ("scan", ["time"]),
}

# Goals, as the highest acceptable ratio to the baseline:
# (benchmark, implementation, variant, figure) -> ratio.
GOALS = {
    ("read_cycle", "ours", "threads:1", "time"): 0.6,
    ("read_cycle", "ours", "threads:2", "time"): 1.0,
    ("read_cycle", "ours", "threads:4", "time"): 1.0,
    ("read_cycle", "ours", "threads:8", "time"): 1.0,
    ("writer_acquire", "ours", "", "p50_ns"): 2.0,
    ("load_unload", "ours", "", "time"): 1.05,
    ("close_pass", "ours", "10000", "time"): 1.1,
    ("close_pass", "ours", "100000", "time"): 1.1,
}

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def split_name(run_name):
    """'read_cycle/ours/real_time/threads:4' -> ('read_cycle', 'ours', 'threads:4')."""
    parts = run_name.split("/")
    variant = [p for p in parts[2:] if p not in ("real_time", "manual_time") and not p.startswith("iterations:")]
    return parts[0], parts[1], "/".join(variant)


def figure(entry, name):
    if name == "time":
        return entry["real_time"] * UNIT_NS[entry["time_unit"]]
    return entry[name]


def medians(report):
    """{benchmark: {variant: {implementation: entry}}} of the median aggregates."""
    table = defaultdict(lambda: defaultdict(dict))
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        benchmark, implementation, variant = split_name(entry["run_name"])
        table[benchmark][variant][implementation] = entry
    return table


def variant_key(variant):
    """Orders 'threads:2' before 'threads:10'."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", variant)]


def print_benchmark(benchmark, variants):
    baseline, figures = BENCHMARKS.get(benchmark, (None, ["time"]))
    found = {i for entries in variants.values() for i in entries}
    implementations = sorted(found, key=lambda i: (i != "ours", i != baseline, i))
    variants = dict(sorted(variants.items(), key=lambda item: variant_key(item[0])))
    print(f"\n{benchmark} (medians, ns; ratio = implementation / {baseline})")
    for name in figures:
        header = ["variant"] + [f"{i} {name}" for i in implementations]
        header += [f"{i}/{baseline}" for i in implementations if baseline and i != baseline]
        rows = []
        for variant, entries in variants.items():
            row = [variant or "-"] + [f"{figure(entries[i], name):.1f}" if i in entries else "" for i in implementations]
            for i in implementations:
                if not baseline or i == baseline:
                    continue
                if i not in entries or baseline not in entries:
                    row.append("")
                    continue
                ratio = figure(entries[i], name) / figure(entries[baseline], name)
                goal = GOALS.get((benchmark, i, variant, name))
                row.append(f"{ratio:.2f}" + ("" if goal is None else f" (goal <= {goal}: {'met' if ratio <= goal else 'missed'})"))
            rows.append(row)
        widths = [max(len(str(r[c])) for r in rows + [header]) for c in range(len(header))]
        for row in [header] + rows:
            print("  " + "  ".join(str(cell).rjust(width) for cell, width in zip(row, widths)))


def main(path):
    with open(path) as f:
        report = json.load(f)
    context = report["context"]
    load = ", ".join(f"{x:.1f}" for x in context.get("load_avg", []))
    print(f"host {context.get('host_name')}: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz,"
          f" load average {load}")
    for benchmark, variants in medians(report).items():
        print_benchmark(benchmark, variants)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ratios.py BENCHMARK_JSON")
    main(sys.argv[1])
