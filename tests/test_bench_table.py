"""`make bench` writes its measured lines into one table (benchmarks/run_all.py):
each printed form of a ratio is read, and a run of some scripts replaces
only their rows."""
import importlib.util
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[1] / "benchmarks" / "run_all.py"


@pytest.fixture
def run_all(tmp_path, monkeypatch):
    monkeypatch.setenv("BENCH_TABLE", str(tmp_path / "BENCHMARKS.md"))
    spec = importlib.util.spec_from_file_location("run_all_under_test", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# (printed line, its row's cells after the benchmark's name), None: no row.
LINES = [
    ("online range, int64[pyarrow] 2% missing        pyarrow   0.0123 s  plain   0.0100 s  "
     "ratio  1.23x (target <= 1.50x, met)  ", ["online range, int64[pyarrow] 2% missing", "0.0123 s",
                                              "0.01 s", "1.23x", "<= 1.50x", "met"]),
    ("    numeric range                   ours   0.123 s  numpy   0.100 s  ratio  1.35x "
     "(target <= 1.20x, NOT MET)", ["numeric range", "0.123 s", "0.1 s", "1.23x", "<= 1.20x",
                                  "NOT MET"]),
    ("batch correlated attributes       ours   1.234 s   reference   1.000 s   ours/reference = 0.95",
     ["batch correlated attributes", "1.234 s", "1 s", "1.23x", "", ""]),
    # a ratio printed as the reference over ours is given the other way round
    ("2000 lists x 50 float ranges, discard            ours   0.0389 s   reference   0.0648 s   "
     "ratio    1.7x", ["2000 lists x 50 float ranges, discard", "0.0389 s", "0.0648 s", "0.60x", "", ""]),
    ("lowest ratio 3.1x", None),
    ("whole set   ratio 0.9x (target <= 1.20x, met)", ["whole set", "", "", "0.9x (as printed)",
                                                        "<= 1.20x", "met"]),
    # a target without a verdict: the printed ratio decides it, each way
    ("fallback row (median)        12.0 ms  ratio  1.89x (target <= 2x)",
     ["fallback row (median)", "", "", "1.89x (as printed)", "<= 2x", "met"]),
    ("fallback row (median)        12.0 ms  ratio  2.01x (target <= 2x)",
     ["fallback row (median)", "", "", "2.01x (as printed)", "<= 2x", "NOT MET"]),
    ("speed-up   ours 1 s  reference 3 s  ratio 3.0x (target >= 2.5x)",
     ["speed-up", "1 s", "3 s", "0.33x", ">= 2.5x", "met"]),
    ("tiny   ours 0.001 s  reference 1.5 s  ratio 1500x", ["tiny", "0.001 s", "1.5 s", "0.00067x", "", ""]),
    ("a | b   ours 1.0 s  reference 2.0 s  ratio 0.5x", ["a \\| b", "1 s", "2 s", "0.50x", "", ""]),
    ("row of a run   12.0 ms  reference 24.0 ms  ratio 0.5x", ["row of a run", "0.012 s", "0.024 s",
                                                                "0.50x", "", ""]),
    ("row without fallback (median)      12.0 ms", None),
]


@pytest.mark.parametrize("line, cells", LINES)
def test_each_printed_ratio_makes_one_row(run_all, line, cells):
    row = run_all.table_row("arrow_forms", line, 3.25)
    if cells is None:
        assert row is None
    else:
        assert [c.strip() for c in row.split(" | ")] == ["| arrow_forms", *cells, "3.2 |"]


def test_a_partial_run_replaces_only_its_rows(run_all):
    first = [run_all.table_row(name, "x   ours {} s  reference 1 s  ratio {}x".format(r, r), 1.0)
             for name, r in (("quennick", 1.1), ("arrow_forms", 2.0), ("lime", 1.3))]
    run_all.write_table(first)
    again = run_all.table_row("arrow_forms", "x   ours 1.05 s  reference 1 s  ratio 1.05x", 2.0)
    run_all.write_table(run_all.kept_rows({"arrow_forms"}) + [again])
    text = run_all.TABLE.read_text()
    rows = [line for line in text.splitlines() if line.startswith("| ") and "Benchmark" not in line]
    # in the scripts' order, the re-run one replaced, the others kept as written
    assert [r.split("|")[1].strip() for r in rows] == ["arrow_forms", "lime", "quennick"]
    assert "1.05x" in rows[0] and "2.0x" not in text
    assert rows[1] == first[2] and rows[2] == first[0]
    assert text.count(run_all.HEADER) == 1


PRINTED = """\
online set check (240 constraints, best of 3)
  stand-in base's road, one block   ours   2.000 s  numpy   2.500 s  ratio  0.80x (target <= 1.00x, met)
    numeric range, stand-in base's road   ours   0.200 s  numpy   0.300 s  ratio  0.67x (target <= 1.20x, met)
  result frame of scoring_id only: peak memory ours 10 MB
  platform base's road: the base copies the rows; flags identical (load 1.0 -> 2.0)
    numeric range, platform base's road _check_violations 0.100 s  numpy over the same rows 0.200 s  ratio  0.50x
unrelated note
row of its own   ours 1.0 s  reference 2.0 s  ratio 0.5x
"""


def test_a_line_heading_indented_measured_lines_is_kept(run_all):
    """The line that names a group's road stays in the table, above its
    rows; a line without a ratio that heads nothing is left out."""
    loads = iter([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0])
    rows = run_all.table_rows("online_checks", PRINTED.splitlines(True), lambda: next(loads))
    labels = [r.split(" | ")[1] for r in rows]
    assert labels == [
        "online set check (240 constraints, best of 3)", "stand-in base's road, one block",
        "numeric range, stand-in base's road",
        "platform base's road: the base copies the rows; flags identical (load 1.0 -> 2.0)",
        "numeric range, platform base's road", "row of its own"]
    # a heading holds no figures, and the load when it was printed
    assert [c.strip() for c in rows[3].split("|")[3:-1]] == ["", "", "", "", "", "5.0"]


def test_the_table_tells_the_loads_it_mixes(run_all, monkeypatch):
    monkeypatch.setattr(run_all.os, "cpu_count", lambda: 8)
    rows = [run_all.table_row("quennick", "x   ours 1 s  reference 1 s  ratio 1x", 19.5),
            run_all.table_row("lime", "y   ours 1 s  reference 1 s  ratio 1x", 1.2)]
    run_all.write_table(rows)
    text = run_all.TABLE.read_text()
    assert "Loads in this table run from 1.2 to 19.5." in text
    assert "above the 8 cores" in text and "`python benchmarks/run_all.py quennick`" in text
    run_all.write_table(rows[1:])
    assert "above the" not in run_all.TABLE.read_text()
