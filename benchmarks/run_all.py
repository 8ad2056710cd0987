"""Runs every benchmark script (bench_*.py) of this folder, one after the other.

Each script times our implementation against a straightforward reference on
the same data in one run, checks that both give the same output and prints
the ratio. Pass names (without bench_ and .py) to run only some of them.

Every line a script prints with a ratio (ours against its reference) goes
into one markdown table, docs/BENCHMARKS.md (BENCH_TABLE names another
file): the line, its ratio, its target and whether it was met, and the load
average of the machine when the line was printed. A run of some of the
scripts replaces their rows and keeps the others'.
"""
import datetime
import os
import pathlib
import re
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
TABLE = pathlib.Path(os.environ.get("BENCH_TABLE", here.parent / "docs" / "BENCHMARKS.md"))
HEADER = "| Benchmark | Line | Ratio | Target | Met | Load |"
# The ratio of a measured line, in the forms the scripts print it:
# "ratio 1.05x", "= 1.32x", "ours/reference = 0.95", "ratio 0.982".
RATIO = re.compile(r"(?:\bratio\s+|=\s*)(\d+(?:\.\d+)?)x?\b")
TARGET = re.compile(r"target\s*(<=|>=|<|>)\s*(\d+(?:\.\d+)?x?)")
# Where a line's label ends: its first figure or the first side it times.
LABEL_END = re.compile(r"\s{2,}|\s(?:ours|pyarrow|numpy|reference|_check_violations)\s|\s\d[\d.,]*\s*(?:s|ms)\b")


def table_row(name, line, load):
    """The table row of one printed line, or None when it holds no ratio."""
    ratio = RATIO.search(line)
    if not ratio:
        return None
    text = " ".join(line.split())
    end = LABEL_END.search(line.strip())
    label = " ".join(line.strip()[:end.start()].split()) if end and end.start() > 0 else text
    target = TARGET.search(line)
    met = "NOT MET" if "NOT MET" in line else ("met" if re.search(r"\bmet\b", line) else "")
    cells = [name, label.replace("|", "\\|"), ratio.group(1) + "x",
             " ".join(target.groups()) if target else "", met, "{:.1f}".format(load)]
    return "| " + " | ".join(cells) + " |"


def run(script, name):
    """Runs one script, its output passed on as it comes; its table rows."""
    rows = []
    process = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True,
                               bufsize=1)
    for line in process.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        row = table_row(name, line, os.getloadavg()[0])
        if row:
            rows.append(row)
    return process.wait(), rows


def kept_rows(names):
    """The rows of the table as written, but those of `names`."""
    if not TABLE.exists():
        return []
    return [line for line in TABLE.read_text(encoding="utf-8").splitlines()
            if line.startswith("| ") and not line.startswith(("| Benchmark |", "|---"))
            and line.split("|")[1].strip() not in names]


def write_table(rows):
    order = {p.stem[len("bench_"):]: i for i, p in enumerate(sorted(here.glob("bench_*.py")))}
    rows = sorted(rows, key=lambda r: order.get(r.split("|")[1].strip(), len(order)))
    TABLE.parent.mkdir(parents=True, exist_ok=True)
    TABLE.write_text(
        "# Benchmarks\n\n"
        "Written by `make bench` (`benchmarks/run_all.py`) from the lines the scripts print;\n"
        "do not edit by hand. Ratio: our time over the reference's (lower is faster).\n"
        "Load: the one-minute load average when the line was printed, on {} cores. Last\n"
        "written {}; a run of some scripts replaces only their rows.\n\n{}\n|---|---|---|---|---|---|\n{}\n"
        .format(os.cpu_count(), datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                HEADER, "\n".join(rows)), encoding="utf-8")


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
