"""Runs every benchmark script (bench_*.py) of this folder, one after the other.

Each script times our implementation against a straightforward reference on
the same data in one run, checks that both give the same output and prints
the ratio. Pass names (without bench_ and .py) to run only some of them.

Every line a script prints with a ratio (ours against its reference) goes
into one markdown table, docs/BENCHMARKS.md (BENCH_TABLE names another
file): the line, its ratio, its target and whether it was met, and the load
average of the machine when the line was printed. A line that heads a group
of measured lines printed below it, indented (a road and what it found, say),
is kept as a row of its own without figures. A run of some of the scripts
replaces their rows and keeps the others'.
"""
import datetime
import os
import pathlib
import re
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
TABLE = pathlib.Path(os.environ.get("BENCH_TABLE", here.parent / "docs" / "BENCHMARKS.md"))
HEADER = "| Benchmark | Line | Ours | Reference | Ours / reference | Target | Met | Load |"
RULE = "|---|---|---|---|---|---|---|---|"
# A measured line: one with a ratio, in the forms the scripts print it
# ("ratio 1.05x", "ours/reference = 0.95", "ratio 1.020"). Scripts print
# some ratios as ours over the reference and others the other way round; the
# table gives every one as ours over the reference, from the line's two
# times (ours first, as every script prints them), and the printed ratio
# only where the line holds no two times but a target.
RATIO = re.compile(r"(?:\bratio\s+|=\s*)(\d+(?:\.\d+)?)x?\b")
TIME = re.compile(r"(?<![\w.,])(\d+(?:\.\d+)?)\s*(ms|s)\b")
TARGET = re.compile(r"target\s*(<=|>=|<|>)\s*(\d+(?:\.\d+)?x?)")
# Where a line's label ends: its first figure or the first side it times.
LABEL_END = re.compile(r"\s{2,}|\s(?:ours|pyarrow|numpy|reference|_check_violations)\s"
                       r"|\s\d[\d.,]*\s*(?:s|ms)\b")


def meets(ratio, comparison, bound):
    """Whether a printed ratio meets a target ("<=", "1.20x")."""
    bound = float(bound.rstrip("x"))
    return {"<=": ratio <= bound, "<": ratio < bound, ">=": ratio >= bound, ">": ratio > bound}[comparison]


def indent(line):
    return len(line) - len(line.lstrip())


def heading_row(name, line, load):
    """The row of a line that heads a group of measured lines: its words, no
    figures."""
    label = " ".join(line.split()).replace("|", "\\|")
    return "| " + " | ".join([name, label, "", "", "", "", "", "{:.1f}".format(load)]) + " |"


def table_row(name, line, load):
    """The table row of one printed line, or None when it holds no ratio."""
    ratio = RATIO.search(line)
    if not ratio:
        return None
    stripped = line.strip()
    end = LABEL_END.search(stripped)
    label = " ".join((stripped[:end.start()] if end and end.start() > 0 else stripped).split())
    times = [float(t) / (1000 if unit == "ms" else 1) for t, unit in TIME.findall(stripped)][:2]
    target = TARGET.search(line)
    if len(times) == 2 and times[1] > 0:
        quotient = times[0] / times[1]
        cells = ["{:.4g} s".format(times[0]), "{:.4g} s".format(times[1]),
                 ("{:.2f}x" if quotient >= 0.1 else "{:.2g}x").format(quotient)]
    elif target:
        cells = ["", "", ratio.group(1) + "x (as printed)"]
    else:
        return None  # a summary of other lines ("lowest ratio 5.2x")
    met = "NOT MET" if "NOT MET" in line else ("met" if re.search(r"\bmet\b", line) else "")
    if target and not met:
        # A target the line states without its verdict: the printed ratio
        # against it, as the scripts that say it decide it.
        met = "met" if meets(float(ratio.group(1)), *target.groups()) else "NOT MET"
    cells = [name, label.replace("|", "\\|")] + cells + [
        " ".join(target.groups()) if target else "", met, "{:.1f}".format(load)]
    return "| " + " | ".join(cells) + " |"


def run(script, name):
    """Runs one script, its output passed on as it comes; its table rows."""
    process = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True,
                               bufsize=1)
    rows = table_rows(name, process.stdout, lambda: os.getloadavg()[0], echo=True)
    return process.wait(), rows


def table_rows(name, lines, load, echo=False):
    """The table rows of a script's printed lines (`load()` gives the load
    when each is read): a row for each measured line, and one for a line
    without a ratio that the next measured line follows indented deeper (the
    heading of its group)."""
    rows, heading = [], None
    for line in lines:
        if echo:
            sys.stdout.write(line)
            sys.stdout.flush()
        now = load()
        row = table_row(name, line, now)
        if row:
            if heading is not None and indent(heading[0]) < indent(line):
                rows.append(heading_row(name, *heading))
            heading = None
            rows.append(row)
        elif line.strip():
            heading = (line, now)
    return rows


def kept_rows(names):
    """The rows of the table as written, but those of `names`."""
    if not TABLE.exists():
        return []
    return [line for line in TABLE.read_text(encoding="utf-8").splitlines()
            if line.startswith("| ") and not line.startswith(("| Benchmark |", "|---"))
            and line.split("|")[1].strip() not in names]


def load_note(rows, cores):
    """What the table says of the loads its rows were measured at: their
    range, and the benchmarks measured on a machine busier than its cores."""
    loads = {}
    for row in rows:
        cells = row.split("|")
        loads.setdefault(cells[1].strip(), []).append(float(cells[-2]))
    if not loads:
        return ""
    every = [x for found in loads.values() for x in found]
    note = "Loads in this table run from {:.1f} to {:.1f}.".format(min(every), max(every))
    busy = [name for name, found in loads.items() if max(found) > cores]
    if busy:
        note += (" Measured at a load above the {} cores, so less sure (rerun alone: "
                 "`python benchmarks/run_all.py {}`): {}.".format(cores, " ".join(busy), ", ".join(busy)))
    return note + "\n"


def write_table(rows):
    order = {p.stem[len("bench_"):]: i for i, p in enumerate(sorted(here.glob("bench_*.py")))}
    rows = sorted(rows, key=lambda r: order.get(r.split("|")[1].strip(), len(order)))
    cores = os.cpu_count()
    TABLE.parent.mkdir(parents=True, exist_ok=True)
    TABLE.write_text(
        "# Benchmarks\n\n"
        "Written by `make bench` (`benchmarks/run_all.py`) from the lines the scripts print;\n"
        "do not edit by hand. Ours / reference: our time over the reference's (below 1:\n"
        "ours is faster), whichever way the script prints its ratio. Target as the script\n"
        "states it; Met as the script states it, or, where it states none, the printed\n"
        "ratio against the target. A row without figures heads the rows below it.\n"
        "Load: the one-minute load average when the line was printed, on {} cores.\n"
        "Last written {}; a run of some scripts replaces only their rows,\n"
        "so rows of runs at different loads stand side by side.\n{}\n{}\n{}\n{}\n"
        .format(cores, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                load_note(rows, cores), HEADER, RULE, "\n".join(rows)), encoding="utf-8")


def main(wanted):
    failed, ran, rows = [], set(), []
    for script in sorted(here.glob("bench_*.py")):
        name = script.stem[len("bench_"):]
        if wanted and name not in wanted:
            continue
        print("=== {} ===".format(name), flush=True)
        code, measured = run(script, name)
        ran.add(name)
        rows.extend(measured)
        if code != 0:
            failed.append(name)
    if ran:
        write_table(kept_rows(ran) + rows)
        print("table of the ratios: {}".format(TABLE))
    if failed:
        sys.exit("benchmarks failed: " + ", ".join(failed))


if __name__ == "__main__":
    main(set(sys.argv[1:]))
