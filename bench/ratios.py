#!/usr/bin/env python3
"""Medians of the benchmarks' repetitions, their ratios to the baselines, and the goals.

Reads Google Benchmark's JSON output (run with repetitions and aggregates).
Benchmarks are named "<benchmark>/<implementation>[/<arg>:<value>...]".
Prints Markdown, ready to paste: the machine, the lock goals met (how many
cases of each group meet each goal), the lock's matrix (every contention
case's figures, ours beside glibc's rwlock, and whether it meets the goals),
the cases that miss, then one table per remaining goal and the figures that
have no goal. With --results FILE it also writes all of it to FILE, and
beside it FILE's chart (.svg) of every lock case's longest and p99 waits.
--chart FILE prints the chart of a results file written before.
"""
import argparse
import io
import json
import math
import os
import platform
import re
import sys
import textwrap
from collections import defaultdict
from contextlib import redirect_stdout
from xml.sax.saxutils import escape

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
# How the report writes a time and a count (number), largest first.
TIME_UNITS = (("s", 1e9), ("ms", 1e6), ("µs", 1e3))
COUNT_SUFFIXES = (("G", 1e9), ("M", 1e6), ("k", 1e3))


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
        for unit, size in TIME_UNITS:
            if value >= size:
                return f"{value / size:.3g} {unit}"
        return f"{value:.3g} ns"
    for suffix, size in COUNT_SUFFIXES:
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


FLOOR = "no_lock"


def print_floor(table):
    """The mixed cases' sides over the waits goal, beside the same case with no lock at all: where threads
    outnumber the CPUs a thread preempted inside its timed call waits for the CPU to come round, with any
    lock or none, and the no-lock wait is that floor."""
    cases = table.get("mixed_load", {})
    rows, at_floor = [], 0
    for variant in sorted(cases, key=variant_key):
        entries = cases[variant]
        if FLOOR not in entries:
            continue
        case = matrix_case(entries, BASELINES["mixed_load"])
        for side in SIDES:
            if case["sides_within"][side]:
                continue
            name = f"{side}_max_ns"
            ours, base, floor = (figure(entries.get(i, {}), name) for i in ("ours", BASELINES["mixed_load"], FLOOR))
            within_floor = floor is not None and (ours or 0) <= floor
            at_floor += within_floor
            rows.append([variant, side, number(ours, name), number(base, name), number(floor, name),
                         "yes" if within_floor else "no"])
    if not rows:
        return
    print(f"\n**Mixed threads' misses beside no lock at all** (longest waits; {at_floor} of {len(rows)} no longer than"
          " with no lock)\n")
    print(markdown(["case", "side", "ours", "glibc", "no lock", "ours <= no lock"], rows))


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
    print_floor(table)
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


# Reading a report back: a results file's matrix, as the table the report was printed from.

def read_number(text):
    """The inverse of number(): '66.1 µs' -> 66100.0 (ns), '25.2k' -> 25200.0, '' or 'n/a' -> None."""
    text = text.strip().strip("*").strip()
    if not text or text == "n/a":
        return None
    value, _, unit = text.partition(" ")
    if unit:
        return float(value) * dict(TIME_UNITS + (("ns", 1.0), ("us", 1e3)))[unit]
    for suffix, size in COUNT_SUFFIXES:
        if value.endswith(suffix):
            return float(value[:-1]) * size
    return float(value)


def read_tables(text):
    """{heading: (header, rows)}: each Markdown table of a report, under the bold heading above it."""
    tables, heading, lines = {}, None, text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("**"):
            heading = line[2:].split("**", 1)[0]
        elif line.startswith("|") and heading and (i == 0 or not lines[i - 1].startswith("|")):
            end = i
            while end < len(lines) and lines[end].startswith("|"):
                end += 1
            cells = [[cell.strip() for cell in row.strip().strip("|").split("|")] for row in lines[i:end]]
            tables.setdefault(heading, (cells[0], cells[2:]))
    return tables


def read_matrix(text):
    """{benchmark: {variant: {implementation: figures}}} of the lock's matrix in a report (print_matrix's
    tables), so that matrix_cases() and the goals apply to a results file as to the JSON it came from."""
    tables = read_tables(text)
    table = defaultdict(dict)
    for group, benchmarks in MATRIX:
        if group not in tables:
            continue
        header, rows = tables[group]
        column = {name: i for i, name in enumerate(header)}
        for row in rows:
            benchmark, variant = row[0].split(" ", 1) if len(benchmarks) > 1 else (benchmarks[0], row[0])
            table[benchmark][variant] = {
                implementation: {name: read_number(row[column[f"{label} {who}"]]) for label, name in MATRIX_FIGURES}
                for implementation, who in (("ours", "ours"), (BASELINES[benchmark], "glibc"))}
    return table


def read_misses(text):
    """{(case, side)} of the sides a report found over the waits goal ("Cases that miss"), as the run judged
    them on its unrounded figures; None when the report has no such list."""
    if "**Cases that miss**" not in text:
        return None
    header, rows = read_tables(text).get("Cases that miss", ([], []))
    return {(row[0], row[1].split()[0]) for row in rows if row[1].endswith(" max wait")}


# The chart: every case's longest and p99 wait, each side, ours beside glibc's, on a log time axis.

CHART_FONT = "font-family='DejaVu Sans, Arial, sans-serif'"
CHART_COLOURS = {"glibc": "#8c8c8c", "ours": "#1f6fb4", "miss": "#d62728"}
CASE_WORDS = {"service_load": "service", "fifo_writer": "FIFO writer", "fifo_readers": "FIFO readers"}
# A group's cases: what their labels give, and what separates their clusters.
GROUP_LABELS = {
    "Mixed threads": ("threads, writes, think time", "threads"),
    "Dedicated writers": ("readers, writers", "readers"),
    "Service load and real-time": ("service threads", None),
}


def case_label(benchmark, fields):
    """A case in a few characters: '8 thr, 10% wr, 1 µs', '64 rd, 8 wr', 'FIFO writer, 64 rd'."""
    if benchmark == "mixed_load":
        return f"{fields['threads']} thr, {fields['writes']}% wr, {fields['think_us']} µs"
    if benchmark == "dedicated_writers":
        return f"{fields['readers']} rd, {fields['writers']} wr"
    return f"{CASE_WORDS.get(benchmark, benchmark)}, {fields['readers']} rd"


def chart_sections(table):
    """[(title, [(benchmark, variant, case, cluster)])]: each group's cases, one section per CPU count."""
    sections = []
    for group, benchmarks in MATRIX:
        words, cluster_field = GROUP_LABELS.get(group, ("", None))
        by_cpus = defaultdict(list)
        for benchmark, variant, case in matrix_cases(table, benchmarks):
            fields = parse_variant(variant)
            cluster = fields.get(cluster_field) if cluster_field else benchmark
            by_cpus[fields.get("cpus", 0)].append((benchmark, variant, case, cluster))
        for cpus in sorted(by_cpus):
            title = f"{group} ({words}), {cpus} CPU{'' if cpus == 1 else 's'}"
            sections.append((title, by_cpus[cpus]))
    return sections


def svg_text(x, y, text, size=11, anchor="start", weight="normal", fill="#222"):
    return (f"<text x='{x:.1f}' y='{y:.1f}' font-size='{size}' text-anchor='{anchor}' font-weight='{weight}'"
            f" fill='{fill}'>{escape(text)}</text>")


def lock_chart(table, caption=(), misses=None):
    """The lock's matrix as an SVG chart: one row per case, a panel per side; in each, glibc's wait (grey)
    above ours (blue, red where that side misses the waits goal: in misses, the report's own list, else
    as matrix_case() finds it), a line from the p99 (tick) to the longest wait (dot), on a log time axis.
    None when the table has no lock cases."""
    sections = chart_sections(table)
    waits = [figure(case[who], f"{side}_{kind}_ns") for _, cases in sections for _, _, case, _ in cases
             for who in ("ours", "base") for side in SIDES for kind in ("max", "p99")]
    waits = [w for w in waits if w]
    if not waits:
        return None
    low = 10 ** math.floor(math.log10(min(waits)))
    high = 10 ** math.ceil(math.log10(max(max(waits), WAIT_FLOOR_NS)))
    decades = round(math.log10(high / low))

    label_width, panel_width, gap, margin = 150, 400, 36, 12
    row_height, section_height = 12, 44
    width = margin + label_width + 2 * panel_width + gap + margin
    panels = [margin + label_width, margin + label_width + panel_width + gap]

    def x_of(panel, ns):
        return panels[panel] + panel_width * math.log10(max(ns, low) / low) / decades

    out, y = [], 20
    out.append(svg_text(margin, y, "Lock: each case's longest and p99 wait, glibc's rwlock beside ours",
                        size=15, weight="bold"))
    for line in caption:
        y += 16
        out.append(svg_text(margin, y, line, size=11, fill="#444"))
    y += 22
    legend = [("glibc", "glibc's rwlock"), ("ours", "ours, within the waits goal"),
              ("miss", "ours, over the waits goal (longest wait > 2 x glibc's and > 20 ms)")]
    x = margin
    for colour, words in legend:
        out.append(f"<line x1='{x}' y1='{y - 4}' x2='{x + 24}' y2='{y - 4}' stroke='{CHART_COLOURS[colour]}'"
                   f" stroke-width='2'/><circle cx='{x + 24}' cy='{y - 4}' r='2.6' fill='{CHART_COLOURS[colour]}'/>"
                   f"<line x1='{x}' y1='{y - 8}' x2='{x}' y2='{y}' stroke='{CHART_COLOURS[colour]}' stroke-width='1.5'/>")
        out.append(svg_text(x + 32, y, words, size=11))
        x += 40 + 6.2 * len(words)
    y += 16
    out.append(svg_text(margin, y, "tick: p99 wait; dot: longest wait; dashed: 20 ms; a side that made no"
                        " operation waited nothing and is left blank", size=11, fill="#444"))
    y += 14

    for title, cases in sections:
        y += section_height
        out.append(svg_text(margin, y - 28, title, size=12, weight="bold"))
        for panel, side in enumerate(SIDES):
            out.append(svg_text(panels[panel] + panel_width / 2, y - 15, f"{side} side", size=11, anchor="middle",
                                fill="#444"))
            for d in range(decades + 1):
                tick = x_of(panel, low * 10 ** d)
                out.append(svg_text(tick, y - 3, number(low * 10 ** d, "_ns"), size=9, anchor="middle", fill="#666"))
        body = y + 1
        previous = None
        for n, (benchmark, variant, case, cluster) in enumerate(cases):
            row = body + n * row_height
            if n % 2:
                out.append(f"<rect x='{margin}' y='{row}' width='{width - 2 * margin}' height='{row_height}'"
                           " fill='#f3f3f3'/>")
            if previous is not None and cluster != previous:
                out.append(f"<line x1='{margin}' y1='{row}' x2='{width - margin}' y2='{row}' stroke='#bbb'"
                           " stroke-width='0.8'/>")
            previous = cluster
            tip = [f"{benchmark} {variant}"]
            marks = []
            for panel, side in enumerate(SIDES):
                for offset, who in ((3.5, "base"), (8.5, "ours")):
                    longest, p99 = figure(case[who], f"{side}_max_ns"), figure(case[who], f"{side}_p99_ns")
                    tip.append(f"{side} {'ours' if who == 'ours' else 'glibc'}: longest {number(longest, '_ns') or '-'},"
                               f" p99 {number(p99, '_ns') or '-'}")
                    if not longest:
                        continue
                    if misses is None:
                        within = case["sides_within"][side]
                    else:
                        within = (f"{benchmark} {variant}", side) not in misses
                    colour = CHART_COLOURS["glibc" if who == "base" else "ours" if within else "miss"]
                    cy = row + offset
                    start = x_of(panel, p99 or longest)
                    end = x_of(panel, longest)
                    marks.append(f"<line x1='{start:.1f}' y1='{cy}' x2='{end:.1f}' y2='{cy}' stroke='{colour}'"
                                 f" stroke-width='2'/><line x1='{start:.1f}' y1='{cy - 3}' x2='{start:.1f}'"
                                 f" y2='{cy + 3}' stroke='{colour}' stroke-width='1.5'/>"
                                 f"<circle cx='{end:.1f}' cy='{cy}' r='2.6' fill='{colour}'/>")
            label = case_label(benchmark, parse_variant(variant))
            out.append(f"<g><title>{escape('; '.join(tip))}</title>"
                       + svg_text(margin + label_width - 8, row + row_height - 2.5, label, size=10, anchor="end")
                       + "".join(marks) + "</g>")
        y = body + len(cases) * row_height
        for panel in range(2):
            for d in range(decades + 1):
                tick = x_of(panel, low * 10 ** d)
                out.append(f"<line x1='{tick:.1f}' y1='{body}' x2='{tick:.1f}' y2='{y}' stroke='#ccc'"
                           " stroke-width='0.6'/>")
            floor = x_of(panel, WAIT_FLOOR_NS)
            out.append(f"<line x1='{floor:.1f}' y1='{body}' x2='{floor:.1f}' y2='{y}' stroke='#555'"
                       " stroke-width='0.8' stroke-dasharray='3,3'/>")
            out.append(f"<rect x='{panels[panel]}' y='{body}' width='{panel_width}' height='{y - body}'"
                       " fill='none' stroke='#999' stroke-width='0.8'/>")
        y += 4
    height = y + margin
    return (f"<svg xmlns='http://www.w3.org/2000/svg' width='{width}' height='{height:.0f}'"
            f" viewBox='0 0 {width} {height:.0f}' {CHART_FONT}>\n"
            f"<rect width='100%' height='100%' fill='white'/>\n" + "\n".join(out) + "\n</svg>\n")


def chart_caption(text):
    """The lines of a report that say what ran where: its command and its machine."""
    lines = text.splitlines()
    command = next((line for line in lines if line.startswith("`")), "")
    machine_line = next((line for line in lines if line.startswith("machine:")), "")
    return [wrapped for line in (command, machine_line) if line for wrapped in textwrap.wrap(line.replace("`", ""), 150)]


def chart_of(results):
    """The SVG chart of a results file's lock matrix, or None when it has none."""
    with open(results) as f:
        text = f.read()
    return lock_chart(read_matrix(text), chart_caption(text), read_misses(text))


def write_chart(results):
    """Writes the chart of a results file beside it (the same name, .svg); nothing when it has no lock cases."""
    svg = chart_of(results)
    if svg is None:
        return None
    path = os.path.splitext(results)[0] + ".svg"
    with open(path, "w") as f:
        f.write(svg)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", nargs="?", help="Google Benchmark's JSON output")
    parser.add_argument("--results", help="also write the whole report to this Markdown file, and its chart beside it")
    parser.add_argument("--title", default="", help="lines to head the report with (the command, the lock)")
    parser.add_argument("--chart", metavar="RESULTS", help="print the SVG chart of a results file's lock waits, and nothing else")
    args = parser.parse_args()
    if args.chart:
        svg = chart_of(args.chart)
        if svg is None:
            sys.exit(f"{args.chart}: no lock cases to chart")
        sys.stdout.write(svg)
        return
    if not args.json:
        parser.error("the JSON output, or --chart RESULTS")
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
        chart = write_chart(args.results)
        if chart:
            print(f"chart of the lock's waits: {chart}")


if __name__ == "__main__":
    main()
