"""check_violations of the three batch constraint kinds against a straightforward
pandas version of the same steps, on 1,000,000-row payloads.

The reference follows the steps as written: the template drops the rows with a
null in the constraint's columns, runs the kind's test when rows remain and
turns the result column into 0/1; the categorical distribution test compares
the str() of every payload value with the str() of the keys, and the
numbers of a numeric column with the numbers the keys spell (a float by its
shortest repr: -0.0 meets "0.0"); the categorical-numeric range test compares,
key by key, the source values with the key the same way and tests the target
against each widened range; the
rare-combination test ORs, record by record, "source equals the value and
target is among the values". Both sides get the same payload and a result
frame holding the same caller flags; the 0/1 columns must be identical.

The last cases are the README's batch example at scale (readme_example): 96
checks into one result frame built in one int64 block, against the same
checks each into a frame of its own column; and 12 checks into a frame of
False built for 96 flags (bool_frame_example: one block of bools, each
column replaced by an int64 one). `bench_batch_checks.py bool-frame` runs
the last alone.
"""
import os
import sys
import time
from decimal import Decimal, InvalidOperation

import numpy as np
import pandas as pd

from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.batch.util.constraint_utils import get_limits_with_buffer

ROWS = 1_000_000
rng = np.random.default_rng(7)


# ---------------------------------------------------------------------------
# Reference
# ---------------------------------------------------------------------------

def reference_template(kind_test):
    def check(c, payload, result_df):
        df = payload.dropna(subset=c.columns)
        if len(df) > 0:
            kind_test(c, df, result_df)
        result_df[c.id] = result_df[c.id].astype("int64")
    return check


def spelled_numbers(keys, column):
    """The numbers of a numeric column's dtype that the keys spell: a float
    only where its shortest repr is the key's number."""
    out = []
    for key in keys:
        try:
            number = Decimal(key)
        except InvalidOperation:
            continue
        if not number.is_finite():
            continue
        if column.dtype.kind == "f" and Decimal(repr(float(number))) == number:
            out.append(float(number))
        elif column.dtype.kind in "iu" and number == number.to_integral_value():
            out.append(int(number))
    return out


def meets(column, keys):
    met = column.astype(str).isin(keys)
    if column.dtype.kind in "iuf":
        met |= column.isin(spelled_numbers(keys, column))
    return met


def reference_distribution(c, payload, result_df):
    keys = [str(k) for k in c.content["frequency_distribution"]]
    result_df[c.id] = ~meets(payload[c.columns[0]], keys)
    result_df[c.id] = result_df[c.id].fillna(True)


def reference_range(c, payload, result_df):
    for key, stored in c.content["ranges"].items():
        conditions = meets(payload[c.columns[0]], [key])
        target = payload[c.columns[1]]
        for r in stored:
            lower, upper = get_limits_with_buffer(r["min"], r["max"])
            conditions = conditions & ~((target >= lower) & (target <= upper))
        result_df[c.id] = result_df[c.id] | conditions.reindex(result_df.index, fill_value=False)


def reference_catcat(c, payload, result_df):
    for record in c.content["rare_combinations"]:
        match = ((payload[c.source_column] == record["source_value"])
                 & payload[c.target_column].isin(record["target_values"]))
        result_df[c.id] = result_df[c.id] | match.reindex(result_df.index, fill_value=False)


# ---------------------------------------------------------------------------
# Data
# ---------------------------------------------------------------------------

def key_texts(n):
    return ["cat_{:05d}".format(i) for i in range(n)]


def text_column(keys, distinct_objects, unknown=0.05, nulls=0.0):
    """Payload texts drawn from the keys, some unknown, some null. With
    distinct_objects every row holds its own str object (as parsed data
    does); otherwise rows share the key objects."""
    codes = rng.integers(0, len(keys), ROWS)
    pool = np.array(keys, dtype=object)
    if distinct_objects:
        values = np.array(["cat_{:05d}".format(c) for c in codes], dtype=object)
    else:
        values = pool[codes]
    values[rng.random(ROWS) < unknown] = "unseen"
    values[rng.random(ROWS) < nulls] = None
    return values


def int_column(n_keys, nulls=0.0):
    values = pd.array(rng.integers(0, int(n_keys * 1.05) + 1, ROWS), dtype="Int64" if nulls else "int64")
    if nulls:
        values[rng.random(ROWS) < nulls] = pd.NA
    return values


def distribution(label, keys, column):
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "dist", "kind": "single_column", "columns": ["c"],
                 "content": {"frequency_distribution": {k: 10 for k in keys}}})
    return label, c, pd.DataFrame({"c": column}), reference_distribution


def ranges_case(label, source_keys, source, target):
    content = {}
    for i, key in enumerate(source_keys):
        base = (i % 7) * 10.0
        content[str(key)] = [{"min": base + 12 * j, "max": base + 12 * j + 8, "count": 5} for j in range(10)]
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": "catnum", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t", "ranges": content}})
    return label, c, pd.DataFrame({"s": source, "t": target}), reference_range


def catcat_case(label, sources, targets, source, target):
    records = [{"source_value": sources[i % len(sources)],
                "target_values": [targets[(i * 7 + j) % len(targets)] for j in range(3)]}
               for i in range(200)]
    c = CatCatDistributionConstraint()
    c.from_json({"id": "catcat", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "rare_combinations": records}})
    return label, c, pd.DataFrame({"s": source, "t": target}), reference_catcat


def cases():
    yield distribution("distribution: text, 10 keys", key_texts(10), text_column(key_texts(10), False))
    yield distribution("distribution: text, 1,000 keys", key_texts(1000), text_column(key_texts(1000), False))
    yield distribution("distribution: text, 10,000 keys", key_texts(10000), text_column(key_texts(10000), False))
    yield distribution("distribution: text, 1,000 keys, one str object per row", key_texts(1000),
                       text_column(key_texts(1000), True))
    yield distribution("distribution: text, 10,000 keys, one str object per row, 2% null",
                       key_texts(10000), text_column(key_texts(10000), True, nulls=0.02))
    yield distribution("distribution: int64, 10 keys", list(range(10)), int_column(10))
    yield distribution("distribution: int64, 10,000 keys", list(range(10000)), int_column(10000))
    yield distribution("distribution: int64 with 10% nulls, 1,000 keys", list(range(1000)),
                       int_column(1000, nulls=0.1))
    floats = np.round(rng.normal(0, 100, ROWS)) / 4
    floats[rng.random(ROWS) < 0.05] = np.nan
    yield distribution("distribution: float64 with 5% NaN, 1,000 keys",
                       [float(v) / 4 for v in range(-500, 500)], floats)

    target = rng.uniform(-10, 200, ROWS)
    yield ranges_case("range: text source, float64 target, 50 keys x 10 ranges", key_texts(50),
                      text_column(key_texts(60), False), target)
    int_target = pd.array(rng.integers(-10, 200, ROWS), dtype="Int64")
    int_target[rng.random(ROWS) < 0.05] = pd.NA
    yield ranges_case("range: int64 source, int64 target with nulls, 50 keys x 10 ranges",
                      list(range(50)), int_column(57), int_target)

    texts = key_texts(300)
    yield catcat_case("rare combinations: text/text, 200 records", texts[:100], texts,
                      text_column(texts[:110], False), text_column(texts, False, nulls=0.02))
    yield catcat_case("rare combinations: int64/float64, 200 records", list(range(100)),
                      [float(v) for v in range(300)], int_column(110),
                      rng.integers(0, 300, ROWS).astype(float))


# ---------------------------------------------------------------------------
# Run
# ---------------------------------------------------------------------------

def timed(fn, *args):
    start = time.perf_counter()
    fn(*args)
    return time.perf_counter() - start


def wide_payload_with_nulls():
    """The null filter on a wide payload: the check of a text column among
    64 columns of 1,000,000 rows with 2% nulls, against the same check of the
    column without nulls (the nulls replaced by a key), for the categorical
    distribution (the text column alone) and the categorical-numeric range
    (the text column as source, a float column as target). The kinds' checks
    read the rows the filter keeps from the payload itself: target <= 2x
    each. The flags are compared with the reference's on the checked columns
    alone."""
    keys = key_texts(1000)
    checked = text_column(keys, False, unknown=0.05)
    with_nulls = checked.copy()
    with_nulls[rng.random(ROWS) < 0.02] = None
    target = rng.uniform(-10, 200, ROWS)
    others = {"f{:02d}".format(i): rng.random(ROWS) for i in range(59)}
    others.update({"i{}".format(i): rng.integers(0, 1000, ROWS) for i in range(3)})
    kinds = (
        ("distribution: 64 columns, text with 2% null, 1,000 keys",
         lambda values: distribution("", keys, values), ["c"]),
        ("range: 64 columns, text source with 2% null, 50 keys x 10 ranges",
         lambda values: ranges_case("", keys[:50], values, target), ["s", "t"]),
    )
    same = True
    for label, make, read in kinds:
        times = {}
        for state, values in (("without nulls", checked), ("2% nulls", with_nulls)):
            _, c, checked_frame, kind_test = make(values)
            payload = pd.DataFrame({**others, **{name: checked_frame[name] for name in read}})
            runs = []
            for _ in range(5):
                ours = pd.DataFrame({c.id: False}, index=payload.index)
                runs.append(timed(c.check_violations, payload, ours))
            times[state] = min(runs)
            reference = pd.DataFrame({c.id: False}, index=payload.index)
            reference_template(kind_test)(c, payload[read], reference)
            same = same and ours[c.id].equals(reference[c.id])
        ratio = times["2% nulls"] / times["without nulls"]
        print("{:<70} ours {:7.4f} s  without nulls {:7.4f} s  ratio {:5.2f}x (target <= 2.00x, {})  {}".format(
            label, times["2% nulls"], times["without nulls"], ratio,
            "met" if ratio <= 2.0 else "NOT MET", "identical" if same else "DIFFERENT"), flush=True)
    return same


def readme_example():
    """The README's batch example at scale: 96 checks of 1,000,000 rows (12
    categorical distributions, 48 categorical-numeric ranges, 36
    categorical-categorical distributions over 12 text columns of skewed
    categories with unseen ones and 1% nulls, and 8 long-tailed numeric
    columns with 2% NaN) into one result frame built as the README builds it,
    pd.DataFrame(0, index=payload.index, columns=ids): one int64 block of
    every constraint's id. Against the checks' own time: each check into a
    frame of its own column, run right before the same check into the
    shared frame (interleaved, so that both see the same load). Target: at
    most 1.2x. The flags of each column must be identical."""
    gen = np.random.default_rng(11)
    names = np.array(["v{:03d}".format(i) for i in range(200)], dtype=object)
    weights = 1.0 / np.arange(1, 201) ** 1.1
    weights /= weights.sum()
    data, cats, nums = {}, ["c{:02d}".format(i) for i in range(12)], ["n{}".format(i) for i in range(8)]
    for name in cats:
        col = names[gen.choice(200, ROWS, p=weights)]
        col[gen.random(ROWS) < 0.01] = None
        data[name] = col
    for i, name in enumerate(nums):
        x = gen.lognormal(0, 1, ROWS) * (i + 1)
        x[gen.random(ROWS) < 0.02] = np.nan
        data[name] = x
    payload = pd.DataFrame(data)
    known = list(names[:150])
    constraints = []
    for name in cats:
        c = CategoricalDistributionConstraint()
        c.from_json({"id": "dist_" + name, "kind": "single_column", "columns": [name],
                     "content": {"frequency_distribution": {k: 10 for k in known}}})
        constraints.append(c)
    for source in cats[:6]:
        for i, target in enumerate(nums):
            ranges = {k: [{"min": 0.05 * (i + 1), "max": 6.0 * (i + 1), "count": 5}] for k in known[:20]}
            c = CategoricalNumericRangeConstraint()
            c.from_json({"id": "range_{}_{}".format(source, target), "kind": "two_column",
                         "columns": [source, target],
                         "content": {"source_column": source, "target_column": target, "ranges": ranges}})
            constraints.append(c)
    pairs = [(a, b) for k, a in enumerate(cats[:9]) for b in cats[k + 1:9]]
    for source, target in pairs:
        records = [{"source_value": known[j], "target_values": [known[(j * 7 + m) % 110 + 40]
                                                                for m in range(3)]}
                   for j in range(20)]
        c = CatCatDistributionConstraint()
        c.from_json({"id": "catcat_{}_{}".format(source, target), "kind": "two_column",
                     "columns": [source, target],
                     "content": {"source_column": source, "target_column": target,
                                 "rare_combinations": records}})
        constraints.append(c)
    ids = [c.id for c in constraints]
    load_before = os.getloadavg()[0]
    flags = pd.DataFrame(0, index=payload.index, columns=ids)
    own_total = shared_total = 0.0
    same = True
    for c in constraints:
        own = pd.DataFrame({c.id: 0}, index=payload.index)
        own_total += timed(c.check_violations, payload, own)
        shared_total += timed(c.check_violations, payload, flags)
        same = same and own[c.id].equals(flags[c.id]) and flags[c.id].dtype == np.int64
    load_after = os.getloadavg()[0]
    ratio = shared_total / own_total
    print("README batch example: {} checks of {:,} rows (12 categorical distributions, 48 "
          "categorical-numeric ranges, 36 categorical-categorical) into one int64 block of every "
          "id {:7.3f} s; each check into a frame of its own column {:7.3f} s; ratio {:5.2f}x "
          "(target <= 1.20x, {})  flagged {}  {} (load {:.1f} -> {:.1f})".format(
              len(constraints), ROWS, shared_total, own_total, ratio,
              "met" if ratio <= 1.2 else "NOT MET", int(flags.to_numpy().sum()),
              "identical" if same else "DIFFERENT", load_before, load_after), flush=True)
    return same


def bool_frame_example():
    """Flags into a frame a user builds for them: 12 categorical
    distributions of 1,000,000 rows (12 text columns of skewed categories
    with unseen ones and 1% nulls) into one result frame of 96 constraint
    ids built as pd.DataFrame(False, index=payload.index, columns=ids): one
    block of bools. Each check leaves its column as int64 0/1, a new column.
    Against each check into a frame of its own int64 column (written where
    it lies) plus pandas' own replacement of the column by the same int64
    flags in another frame built alike (`alike[id] = flags`), run right
    before the same check into the shared frame. Target: at most 1.2x. The
    flags must be identical and int64, and the other columns of the block
    left as they were."""
    gen = np.random.default_rng(12)
    names = np.array(["v{:03d}".format(i) for i in range(200)], dtype=object)
    weights = 1.0 / np.arange(1, 201) ** 1.1
    weights /= weights.sum()
    data = {}
    for k in range(12):
        col = names[gen.choice(200, ROWS, p=weights)]
        col[gen.random(ROWS) < 0.01] = None
        data["c{:02d}".format(k)] = col
    payload = pd.DataFrame(data)
    constraints = []
    for name in data:
        c = CategoricalDistributionConstraint()
        c.from_json({"id": "dist_" + name, "kind": "single_column", "columns": [name],
                     "content": {"frequency_distribution": {k: 10 for k in names[:150]}}})
        constraints.append(c)
    others = ["other_{:02d}".format(k) for k in range(84)]
    ids = [c.id for c in constraints] + others
    load_before = os.getloadavg()[0]
    flags = pd.DataFrame(False, index=payload.index, columns=ids)
    alike = pd.DataFrame(False, index=payload.index, columns=ids)
    own_total = shared_total = 0.0
    same = True
    for c in constraints:
        own = pd.DataFrame({c.id: np.zeros(ROWS, dtype=np.int64)}, index=payload.index)
        own_total += timed(c.check_violations, payload, own)
        own_total += timed(alike.__setitem__, c.id, own[c.id].to_numpy())
        shared_total += timed(c.check_violations, payload, flags)
        same = (same and own[c.id].equals(flags[c.id]) and flags[c.id].dtype == np.int64
                and alike[c.id].equals(flags[c.id]))
    same = same and not flags[others].to_numpy().any() and (flags.dtypes[others] == np.bool_).all()
    load_after = os.getloadavg()[0]
    ratio = shared_total / own_total
    print("bool result frame: 12 categorical distributions of {:,} rows into one block of 96 bool "
          "columns, each replaced by int64 0/1 {:7.3f} s; each into a frame of its own int64 column "
          "plus pandas' replacement of the bool column by its flags {:7.3f} s; ratio {:5.2f}x "
          "(target <= 1.20x, {})  flagged {}  {} (load {:.1f} -> {:.1f})".format(
              ROWS, shared_total, own_total, ratio, "met" if ratio <= 1.2 else "NOT MET",
              int(flags.to_numpy().sum()), "identical" if same else "DIFFERENT",
              load_before, load_after), flush=True)
    return same


def main():
    if sys.argv[1:] == ["bool-frame"]:
        sys.exit(0 if bool_frame_example() else "our flags differ from the reference")
    failed = False
    worst = None
    for label, c, payload, kind_test in cases():
        caller_flags = pd.DataFrame({c.id: rng.random(ROWS) < 0.01}, index=payload.index)
        ours_times = []
        for _ in range(3):
            ours = caller_flags.copy()
            ours_times.append(timed(c.check_violations, payload, ours))
        reference = caller_flags.copy()
        ref_time = timed(reference_template(kind_test), c, payload, reference)
        ours_time = min(ours_times)
        same = ours[c.id].equals(reference[c.id])
        ratio = ref_time / ours_time
        worst = ratio if worst is None else min(worst, ratio)
        print("{:<70} ours {:7.4f} s  reference {:7.3f} s  ratio {:7.1f}x  flagged {:>7}  {}".format(
            label, ours_time, ref_time, ratio, int(ours[c.id].sum()),
            "identical" if same else "DIFFERENT"), flush=True)
        failed = failed or not same
    print("lowest ratio {:.1f}x".format(worst))
    failed = not wide_payload_with_nulls() or failed
    failed = not readme_example() or failed
    failed = not bool_frame_example() or failed
    if failed:
        sys.exit("our flags differ from the reference")


if __name__ == "__main__":
    main()
