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
the file too. Target: within 1.2x the plain read; 1.35x for the online
range of int64, whose check takes about 2 ms a million rows: on a machine of
8 cores at load below 2, the tip and the commit before this line's target
was set alike print 1.11x to 1.30x from run to run (a few tenths of a
millisecond either way), so 1.2x told the noise, not the code.

Then the categorical-numeric checks of the online set shaped as users'
payloads are (bench_online_checks' set: 160 checks, 4 text sources of 40
targets each, 1,000,000 rows) on that set's payload read from a parquet file
both ways (text sources string[pyarrow], targets double[pyarrow] in chunks,
missing values as nulls), the sides alternating, best of 3. Target: within
1.2x the plain read.

The next part checks whole numbers with the online range as numpy's int64,
pandas' Int64 and int64[pyarrow] (one chunk and eight) against the same
numbers as float64 (NaN where one is missing): codes of five values against
a point range of each, and the long-tailed counts with 2% missing against one
range. Target: within 1.2x the float64 twin, the same flags; 1.7x for the
Int64 column with missing values, whose numbers pandas gives to no public
reader without a pass: pyarrow's reading of it (the one public route that
copies no number) turns its mask into a bitmap, about 1.4 ms a million rows,
which is the rest of the gap.

Then the whole online set (240 constraints) as a scoring loop checks it:
payloads of 10,000 rows, whole numbers, read with pandas' nullable dtypes
(Int64 numbers with NA where one is missing; `string` sources) against the
plain read of the same values (int64, or float64 with NaN; objects with
None), each payload through every constraint into a result frame built in
one block, the forms alternating, best of 3. Target: within 1.2x the plain
read, the same flags.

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

from bench_online_checks import kind_of, one_block_frame, set_case

ROWS = 1_000_000
TARGET = 1.5
PARQUET_TARGET = 1.2
PARQUET_INT64_RANGE_TARGET = 1.35
INT64_TARGET = 1.2
MASKED_INT64_TARGET = 1.7
LOOP_TARGET = 1.2
FLOAT32_TARGET = 1.5
# The parquet lines' checks (a few ms each) are timed this many times per
# side, the sides alternating.
PARQUET_RUNS = 9
LOOP_ROWS = 10_000
LOOP_PAYLOADS = 10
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


def range_of(column, ranges):
    c = NumericRangeConstraint()
    c.from_json({"id": "c", "kind": "single_column", "columns": [column], "content": {"ranges": ranges}})
    return c


def online(kind, column, source=None):
    if kind == "range":
        c = range_of(column, [{"min": 1, "max": 150}, {"min": 160, "max": 400}])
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


def report(label, sides, ours, reference, target, flagged, same):
    """One measured line: our side's time, the reference side's, the ratio."""
    ratio = ours / reference
    print("{:<74} {} {:8.4f} s  {} {:8.4f} s  ratio {:5.2f}x (target <= {:.2f}x, {})  "
          "flagged {:>7}  {}".format(label, sides[0], ours, sides[1], reference, ratio, target,
                                     "met" if ratio <= target else "NOT MET", flagged,
                                     "identical" if same else "DIFFERENT"), flush=True)


def compare(label, c, plain, payload, batch, target, runs, own_ids=False, sides=("pyarrow", "plain")):
    """Best of `runs` alternating runs of each frame, after one untimed run
    of each (a process's first check reads its imports); whether the flags
    are the same."""
    timed_check(c, plain, batch, own_ids)
    timed_check(c, payload, batch, own_ids)
    plain_times, arrow_times = [], []
    for _ in range(runs):
        seconds, plain_flags = timed_check(c, plain, batch, own_ids)
        plain_times.append(seconds)
        seconds, arrow_flags = timed_check(c, payload, batch, own_ids)
        arrow_times.append(seconds)
    same = np.array_equal(plain_flags, arrow_flags)
    report(label, sides, min(arrow_times), min(plain_times), target, int(plain_flags.sum()), same)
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
        ("parquet: online range, int64", online("range", "count"), False, PARQUET_INT64_RANGE_TARGET),
        ("parquet: online range, double with 2% nulls", online("range", "amount_missing"), False),
        ("parquet: online range, int64 with 2% nulls", online("range", "count_missing"), False,
         PARQUET_INT64_RANGE_TARGET),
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
    for label, c, batch, *target in cases:
        same = compare(label, c, plain, arrow, batch, (target or [PARQUET_TARGET])[0], PARQUET_RUNS,
                       own_ids=True) and same
    return same


def timed_set(constraints, payloads):
    """Every constraint checked on each payload into a result frame built in
    one block (not timed); the time and the flag columns of each payload."""
    seconds, flags = 0.0, []
    for payload in payloads:
        result = one_block_frame(constraints, payload)
        start = time.perf_counter()
        for c in constraints:
            c.check_violations(payload, result)
        seconds += time.perf_counter() - start
        flags.append(result.drop(columns="scoring_id").to_numpy())
    return seconds, np.concatenate(flags)


def compare_sets(label, constraints, plain, forms, runs):
    """Best of `runs` runs of the plain payloads and of each form's, the
    sides alternating; a line per form against the plain read."""
    times = {name: [] for name in ["plain"] + list(forms)}
    flags = {}
    for _ in range(runs):
        for name, payloads in [("plain", plain)] + list(forms.items()):
            seconds, flags[name] = timed_set(constraints, payloads)
            times[name].append(seconds)
    same = True
    for name in forms:
        alike = np.array_equal(flags[name], flags["plain"])
        report(label.format(name), (name, "plain"), min(times[name]), min(times["plain"]), LOOP_TARGET,
               int(np.count_nonzero(flags["plain"])), alike)
        same = same and alike
    return same


def parquet_set_line():
    """The set's categorical-numeric checks on its payload read from a
    parquet file with pyarrow types and plainly."""
    import tempfile

    payload, constraints = set_case(ROWS)
    catnum = [c for c in constraints if kind_of(c) == "categorical-numeric distribution"]
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "set.parquet")
        pq.write_table(pa.Table.from_pandas(payload, preserve_index=False), path)
        del payload
        arrow = pq.read_table(path).to_pandas(types_mapper=pd.ArrowDtype)
        plain = pd.read_parquet(path)
    print("the online set's {} categorical-numeric checks of {:,} rows read from a parquet file "
          "(load {:.1f})".format(len(catnum), ROWS, os.getloadavg()[0]), flush=True)
    return compare_sets("parquet: online set, categorical-numeric checks, {} sources", catnum, [plain],
                        {"string[pyarrow]": [arrow]}, 3)


def whole_number_lines(t):
    """Whole numbers against the online range in each form, against their
    float64 twin."""
    print("{:,} rows of whole numbers as int64, Int64 and int64[pyarrow] against their float64 twin "
          "(load {:.1f})".format(ROWS, os.getloadavg()[0]), flush=True)
    points = [10, 20, 30, 40, 50]
    codes = np.array(points, dtype=np.int64)[rng.integers(0, len(points), ROWS)]
    odd = rng.random(ROWS) < 0.005
    codes[odd] = rng.integers(0, 60, int(odd.sum()))  # a few other codes
    ids = np.arange(ROWS)

    def frame(column):
        return pd.DataFrame({"x": column, "scoring_id": ids})

    def arrow_column(chunks):
        return pd.arrays.ArrowExtensionArray(pa.chunked_array(np.array_split(codes, chunks)))

    c = range_of("x", [{"min": v, "max": v} for v in points])
    twin = frame(codes.astype(np.float64))
    same = True
    for name, column in [("int64", codes), ("Int64", pd.array(codes, dtype="Int64")),
                         ("int64[pyarrow]", arrow_column(1)), ("int64[pyarrow] in 8 chunks", arrow_column(8))]:
        same = compare("online range of 5 point ranges, " + name, c, twin, frame(column), False, INT64_TARGET,
                       5, sides=(name, "float64 twin")) and same
    counts = t.column("count").to_numpy()
    missing = t.column("count_missing").is_null().to_numpy(zero_copy_only=False)
    nullable = frame(pd.arrays.IntegerArray(counts, missing))
    twin = frame(np.where(missing, np.nan, counts.astype(np.float64)))
    return compare("online range, Int64 with 2% missing", range_of("x", [{"min": 1, "max": 150}]), twin,
                   nullable, False, MASKED_INT64_TARGET, 5, sides=("Int64", "float64 twin")) and same


def scoring_loop_lines():
    """The online set on payloads of LOOP_ROWS rows, its numbers whole, read
    with pandas' nullable dtypes and plainly."""
    payload, constraints = set_case(LOOP_ROWS * LOOP_PAYLOADS)
    numbers = [name for name in payload.columns if name.startswith("n")]
    sources = [name for name in payload.columns if name.startswith("c")]
    payload[numbers] = payload[numbers].round()
    plain = payload.astype({name: np.int64 for name in numbers if not payload[name].hasnans})
    # Payloads of their own rows: no two hold the same objects at the same positions.
    plain = [plain.iloc[i * LOOP_ROWS:(i + 1) * LOOP_ROWS].reset_index(drop=True)
             for i in range(LOOP_PAYLOADS)]
    forms = {"Int64 numbers": [p.astype({name: "Int64" for name in numbers}) for p in plain],
             "string sources": [p.astype({name: "string" for name in sources}) for p in plain]}
    print("the online set ({} constraints) on {} payloads of {:,} rows, read with pandas' nullable "
          "dtypes against the plain read (load {:.1f})".format(len(constraints), LOOP_PAYLOADS, LOOP_ROWS,
                                                               os.getloadavg()[0]), flush=True)
    return compare_sets("scoring loop of {:,}-row payloads: online set, {{}}".format(LOOP_ROWS),
                        constraints, plain, forms, 3)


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
    failed = not parquet_set_line() or failed
    failed = not whole_number_lines(t) or failed
    failed = not scoring_loop_lines() or failed
    failed = not float32_lines(plain) or failed
    print("(load {:.1f})".format(os.getloadavg()[0]))
    if failed:
        sys.exit("the flags of a pyarrow-backed, nullable or float32 payload differ from those of the plain one")


if __name__ == "__main__":
    main()
