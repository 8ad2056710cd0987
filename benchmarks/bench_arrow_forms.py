"""Checks of a payload read with pyarrow-backed dtypes, against the same
payload read plainly, on 1,000,000 rows.

A parquet file read with `types_mapper=pd.ArrowDtype` (what pandas 2's
`dtype_backend="pyarrow"` gives) holds int64[pyarrow], double[pyarrow],
string[pyarrow], large_string[pyarrow] and dictionary<values=string>[pyarrow]
columns; read plainly, the same file gives numpy's int64, float64 (NaN where
a value is missing) and object columns, and a category for the dictionary. Each line checks
one form of a column (the checked column, a two-column check's source, the
scoring ids) with the online kinds through the stand-in base's
check_violations into a result frame built in one block, and the batch
categorical distribution through its template check_violations; the plain
frame's check and the pyarrow frame's check alternate, best of 3 each.
Target: every pyarrow-backed form within 1.5x its plain column. The flags of
both must be identical.

The second part reads the table as users get it: written to a parquet file
with pyarrow.parquet and read back with
`pq.read_table(path).to_pandas(types_mapper=pd.ArrowDtype)`, which gives each
column in several chunks (pyarrow's default row groups), against
`pd.read_parquet(path)` of the same file: every online kind and the batch
keyed checks, scoring ids of the payload and of the result frame read from
the file too. Target: within 1.2x the plain read.

The last part checks the floats as float32 and float16 (each read as the
number its shortest text spells) against the same numbers as float64.
Target: within 1.5x, the same flags.
"""
import os
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq

from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from zerin_halvo_utils import column_forms
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint

ROWS = 1_000_000
TARGET = 1.5
PARQUET_TARGET = 1.2
FLOAT32_TARGET = 1.5
rng = np.random.default_rng(53)


def table():
    """The file's columns: long-tailed whole numbers and floats (the same
    with 2% missing), skewed text categories, scoring ids."""
    weights = 1.0 / np.arange(1, 101) ** 1.2
    weights /= weights.sum()
    names = np.array(["city_{:03d}".format(i) for i in range(100)], dtype=object)
    counts = np.round(rng.lognormal(3, 1, ROWS)).astype(np.int64)
    amount = rng.lognormal(3, 1, ROWS)
    missing = rng.random(ROWS) < 0.02
    cities = pa.array(names[rng.choice(100, ROWS, p=weights)], type=pa.string())
    return pa.table({
        "count": counts,
        "count_missing": pa.array(counts, mask=missing),
        "amount": amount,
        "amount_missing": pa.array(amount, mask=missing),
        "city": cities,
        "city_large": cities.cast(pa.large_string()),
        "city_dictionary": cities.dictionary_encode(),
        "scoring_id": np.arange(ROWS, dtype=np.int64),
    })


def bounds(lower, upper):
    return {"name": "lognorm", "parameters": [1.0, 0.0, 20.0], "p_value": 0.5,
            "lower": lower, "upper": upper}


def online(kind, column, source=None):
    if kind == "range":
        c = NumericRangeConstraint()
        c.from_json({"id": "c", "kind": "single_column", "columns": [column],
                     "content": {"ranges": [{"min": 1, "max": 150}, {"min": 160, "max": 400}]}})
    elif kind == "distribution":
        c = NumericDistributionConstraint()
        c.from_json({"id": "c", "kind": "single_column", "columns": [column],
                     "content": {"distribution": bounds(2.0, 250.0)}})
    else:
        c = CategoricalNumericDistributionConstraint()
        c.from_json({"id": "c", "kind": "two_column", "columns": [source, column],
                     "content": {"source_column": source, "target_column": column,
                                 "distribution": {"city_{:03d}".format(i): bounds(1.5 + i % 3, 200.0 + i)
                                                  for i in range(60)}}})
    return c


def batch_distribution(column, keys):
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "c", "kind": "single_column", "columns": [column],
                 "content": {"frequency_distribution": {k: 10 for k in keys}}})
    return c


def result_frame(payload, batch, own_ids):
    """A frame of flags in one block; its scoring ids numpy's, or the
    payload's own column (`own_ids`: as read from the file)."""
    if batch:
        return pd.DataFrame(0, index=payload.index, columns=["c"])
    frame = pd.DataFrame(np.zeros((len(payload), 1), dtype=np.int64), columns=["c"])
    frame.insert(0, "scoring_id", payload["scoring_id"].array if own_ids else np.arange(len(payload)))
    return frame


def timed_check(c, payload, batch, own_ids=False):
    result = result_frame(payload, batch, own_ids)
    start = time.perf_counter()
    c.check_violations(payload, result)
    return time.perf_counter() - start, result["c"].to_numpy()


def batch_catnum(source, target, keys):
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": "c", "kind": "two_column", "columns": [source, target],
                 "content": {"source_column": source, "target_column": target,
                             "ranges": {k: [{"min": 1 + i % 3, "max": 60 + i, "count": 5},
                                            {"min": 80 + i, "max": 300, "count": 5}]
                                        for i, k in enumerate(keys)}}})
    return c


def batch_catcat(source, target, keys):
    c = CatCatDistributionConstraint()
    c.from_json({"id": "c", "kind": "two_column", "columns": [source, target],
                 "content": {"source_column": source, "target_column": target,
                             "rare_combinations": [{"source_value": keys[i],
                                                    "target_values": [keys[(i * 7 + j) % 60]
                                                                      for j in range(3)]}
                                                   for i in range(40)]}})
    return c


def compare(label, c, plain, payload, batch, target, runs, own_ids=False, sides=("pyarrow", "plain")):
    """Best of `runs` alternating runs of each frame; whether the flags are the same."""
    plain_times, arrow_times = [], []
    for _ in range(runs):
        seconds, plain_flags = timed_check(c, plain, batch, own_ids)
        plain_times.append(seconds)
        seconds, arrow_flags = timed_check(c, payload, batch, own_ids)
        arrow_times.append(seconds)
    same = np.array_equal(plain_flags, arrow_flags)
    ratio = min(arrow_times) / min(plain_times)
    print("{:<74} {} {:8.4f} s  {} {:8.4f} s  ratio {:5.2f}x (target <= {:.2f}x, {})  "
          "flagged {:>7}  {}".format(label, sides[0], min(arrow_times), sides[1], min(plain_times),
                                     ratio, target,
                                     "met" if ratio <= target else "NOT MET",
                                     int(plain_flags.sum()), "identical" if same else "DIFFERENT"),
          flush=True)
    return same


def parquet_frames(t, directory):
    """The table with a second text column, written to a parquet file and read
    back with pyarrow types and plainly; the pyarrow frame's columns come in
    several chunks."""
    t = t.append_column("city_second", pa.array(np.roll(t.column("city").to_numpy(), 7),
                                                type=pa.string()))
    path = os.path.join(directory, "payload.parquet")
    pq.write_table(t, path)
    arrow = pq.read_table(path).to_pandas(types_mapper=pd.ArrowDtype)
    plain = pd.read_parquet(path)
    chunks = pa.array(arrow["count"].array).num_chunks
    if chunks < 2:
        sys.exit("the parquet file was read in one chunk: this part would not see chunks")
    return plain, arrow, chunks


def parquet_lines(t):
    import tempfile

    keys = ["city_{:03d}".format(i) for i in range(80)]
    with tempfile.TemporaryDirectory() as directory:
        plain, arrow, chunks = parquet_frames(t, directory)
    print("{:,} rows read from a parquet file: pq.read_table(path).to_pandas(types_mapper="
          "pd.ArrowDtype) ({} chunks per column) against pd.read_parquet(path) (load {:.1f})".format(
              ROWS, chunks, os.getloadavg()[0]), flush=True)
    cases = [
        ("parquet: online range, int64", online("range", "count"), False),
        ("parquet: online range, double with 2% nulls", online("range", "amount_missing"), False),
        ("parquet: online range, int64 with 2% nulls", online("range", "count_missing"), False),
        ("parquet: online distribution, int64", online("distribution", "count"), False),
        ("parquet: online distribution, double with 2% nulls",
         online("distribution", "amount_missing"), False),
        ("parquet: online categorical-numeric, string source, int64 target",
         online("catnum", "count", "city"), False),
        ("parquet: online categorical-numeric, dictionary source, double target with nulls",
         online("catnum", "amount_missing", "city_dictionary"), False),
        ("parquet: batch categorical distribution, string", batch_distribution("city", keys), True),
        ("parquet: batch categorical distribution, int64 with 2% nulls",
         batch_distribution("count_missing", [str(v) for v in range(1, 120)]), True),
        ("parquet: batch categorical-numeric range, string source, int64 target",
         batch_catnum("city", "count", keys[:60]), True),
        ("parquet: batch categorical-categorical, string pair",
         batch_catcat("city", "city_second", keys), True),
    ]
    same = True
    for label, c, batch in cases:
        same = compare(label, c, plain, arrow, batch, PARQUET_TARGET, 5, own_ids=True) and same
    return same


def float32_lines(plain):
    """The long-tailed, mostly distinct floats as float32 (and float16), each
    read as the number its shortest text spells, against the same numbers as
    float64 (written_form's twin): the same flags at about the same cost."""
    print("{:,} rows of float32 and float16 against their float64 twin (load {:.1f})".format(
        ROWS, os.getloadavg()[0]), flush=True)
    same = True
    for dtype in ("float32", "float16"):
        narrow = plain[["amount", "city", "scoring_id"]].astype({"amount": dtype})
        twin = narrow.assign(amount=column_forms.written_form(narrow["amount"]))
        cases = [
            ("online range, " + dtype, online("range", "amount")),
            ("online distribution, " + dtype, online("distribution", "amount")),
            ("online categorical-numeric, {} target".format(dtype), online("catnum", "amount", "city")),
        ]
        for label, c in cases:
            same = compare(label, c, twin, narrow, False, FLOAT32_TARGET, 5,
                           sides=(dtype, "float64 twin")) and same
    return same


def main():
    t = table()
    plain = t.to_pandas()
    arrow = t.to_pandas(types_mapper=pd.ArrowDtype)
    ids_arrow = plain.copy()
    ids_arrow["scoring_id"] = arrow["scoring_id"]
    keys = ["city_{:03d}".format(i) for i in range(80)]
    cases = [  # (label, constraint, pyarrow-backed payload, batch)
        ("online range, int64[pyarrow]", online("range", "count"), arrow, False),
        ("online range, double[pyarrow]", online("range", "amount"), arrow, False),
        ("online range, int64[pyarrow] with 2% nulls", online("range", "count_missing"), arrow, False),
        ("online range, double[pyarrow] with 2% nulls", online("range", "amount_missing"), arrow, False),
        ("online distribution, int64[pyarrow]", online("distribution", "count"), arrow, False),
        ("online distribution, double[pyarrow] with 2% nulls",
         online("distribution", "amount_missing"), arrow, False),
        ("online categorical-numeric, string[pyarrow] source, int64[pyarrow] target",
         online("catnum", "count", "city"), arrow, False),
        ("online categorical-numeric, large_string[pyarrow] source, int64[pyarrow] target",
         online("catnum", "count", "city_large"), arrow, False),
        ("online categorical-numeric, dictionary<string>[pyarrow] source (plain: category)",
         online("catnum", "count", "city_dictionary"), arrow, False),
        ("online range of float64, int64[pyarrow] scoring ids", online("range", "amount"), ids_arrow,
         False),
        ("batch categorical distribution, int64[pyarrow]",
         batch_distribution("count", [str(v) for v in range(1, 120)]), arrow, True),
        ("batch categorical distribution, string[pyarrow]", batch_distribution("city", keys), arrow,
         True),
        ("batch categorical distribution, large_string[pyarrow]",
         batch_distribution("city_large", keys), arrow, True),
        ("batch categorical distribution, dictionary<string>[pyarrow] (plain: category)",
         batch_distribution("city_dictionary", keys), arrow, True),
    ]
    failed = False
    print("{:,} rows; pyarrow-backed frame (types_mapper=pd.ArrowDtype) against the plain read of "
          "the same table; stand-in base's road for the online kinds (load {:.1f})".format(
              ROWS, os.getloadavg()[0]), flush=True)
    for label, c, payload, batch in cases:
        failed = not compare(label, c, plain, payload, batch, TARGET, 3) or failed
    failed = not parquet_lines(t) or failed
    failed = not float32_lines(plain) or failed
    print("(load {:.1f})".format(os.getloadavg()[0]))
    if failed:
        sys.exit("the flags of a pyarrow-backed or float32 payload differ from those of the plain one")


if __name__ == "__main__":
    main()
