"""The one-pass learner's partition function and its three record merges
against straightforward pandas/Python versions of the same steps.

Data: 1,000,000 rows (tuples, as Spark hands them over) of 10 categorical
columns (5 text, 5 int, 2 % nulls), 20 continuous columns (15 float, 5 int)
with their bucket columns (1 % missing index, 0.1 % in the not-a-number
bucket), 10 categorical pairs. The partition function cuts them into chunks of
10,000 rows.

The reference partition function builds a pandas frame per chunk and groups it
per column, per (category column, numeric column) pair and per categorical
pair, as the record format describes (with the same safe forms: categories
and the integer flag taken from the values as the rows hold them, rows in the
not-a-number bucket not counted); it groups a (category column, numeric
column) pair once for all its categories rather than once per category, which
only makes it faster. It is slow, so it runs on the first
REFERENCE_CHUNKS chunks only; the records of those chunks must be identical
and the ratio compares time per chunk. The merges run on the records of all
1,000,000 rows, ours against plain Python versions of the same steps; the
built constraints must have the same content. Last, the records are combined
as the one pass on Spark combines them (one partial set per partition, the
sets combined into one) and the merges must read the combined set as they
read all records.
"""
import hashlib
import json
import math
import pickle
import sys
import time

import numpy as np
import pandas as pd
from more_itertools import ichunked

from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.quennick import Range
from zerin_halvo_utils.drift.batch.util.constants import ColumnType

ROWS = 1_000_000
CHUNK = 10_000
REFERENCE_CHUNKS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
N_BUCKETS = 10
TARGET_RATIO = 20.0


# --- data ---------------------------------------------------------------------

def make_data(rng):
    columns, values = [], []
    text_pool = ["cat_{:02d}".format(i) for i in range(30)]
    weights = np.r_[np.full(8, 10.0), np.full(22, 0.5)]
    weights /= weights.sum()
    cat_names = []
    for k in range(5):
        codes = rng.choice(30, size=ROWS, p=weights)
        col = [text_pool[c] for c in codes]
        for i in np.flatnonzero(rng.random(ROWS) < 0.02):
            col[i] = None
        cat_names.append("t{}".format(k))
        columns.append(cat_names[-1])
        values.append(col)
    first_text = np.array([c == text_pool[0] for c in values[0]])
    for k in range(5):
        codes = rng.choice(20, size=ROWS, p=weights[:20] / weights[:20].sum())
        if k == 0:  # i0 is almost always 0 beside cat_00 of t0: rare combinations
            codes[first_text & (rng.random(ROWS) < 0.97)] = 0
        col = codes.tolist()
        for i in np.flatnonzero(rng.random(ROWS) < 0.02):
            col[i] = None
        cat_names.append("i{}".format(k))
        columns.append(cat_names[-1])
        values.append(col)

    num_names, buckets, bucket_values = [], {}, []
    float_index = [float(i) for i in range(N_BUCKETS + 1)]  # shared objects, as one column holds them
    for k in range(20):
        name = "n{}".format(k)
        is_int = k >= 15
        raw = rng.random(ROWS) * N_BUCKETS
        splits = list(range(N_BUCKETS + 1)) if is_int else [float(s) for s in range(N_BUCKETS + 1)]
        if is_int:
            col = np.floor(raw).astype(np.int64).tolist()
        else:
            col = raw.tolist()
        index = np.floor(raw).astype(np.int64)
        bcol = [float_index[i] for i in index]
        for i in np.flatnonzero(rng.random(ROWS) < 0.01):
            col[i] = None
            bcol[i] = None
        if not is_int:
            for i in np.flatnonzero(rng.random(ROWS) < 0.001):
                col[i] = float("nan")
                bcol[i] = float_index[N_BUCKETS]  # the not-a-number bucket
        num_names.append(name)
        columns.append(name)
        values.append(col)
        buckets[name] = [(splits[i], splits[i + 1]) for i in range(N_BUCKETS)]
        bucket_values.append(bcol)
    bucket_columns = ["{}_buckets".format(n) for n in num_names]
    columns += bucket_columns
    values += bucket_values

    categories = {}
    for name, col in zip(cat_names, values[:10]):
        counts = pd.Series(col, dtype=object).value_counts()
        categories[name] = sorted(counts[counts >= 0.02 * counts.sum()].index.tolist())
    pairs = [(cat_names[a], cat_names[b]) for a, b in
             [(0, 1), (0, 5), (1, 2), (2, 6), (3, 4), (3, 7), (4, 8), (5, 6), (7, 8), (8, 9)]]
    rows = list(zip(*values))
    learner = UnifiedConstraintLearner(
        columns=columns, bucket_columns=bucket_columns, buckets=buckets,
        categorical_columns=cat_names, categorical_categories=categories,
        numerical_range_columns=[DataColumn(n, ColumnType.NUMERIC_CONTINUOUS) for n in num_names],
        catcat_distribution_columns=pairs)
    return rows, learner


# --- reference partition function ----------------------------------------------

def is_null(v):
    return v is None or (isinstance(v, float) and math.isnan(v))


def reference_partition(obj, data):
    out = []
    position = {c: i for i, c in enumerate(obj.columns)}
    for chunk in ichunked(data, CHUNK):
        rows = list(chunk)
        df = pd.DataFrame(rows, columns=obj.columns)

        def raw(name):  # the column's values as the rows hold them
            return pd.Series([r[position[name]] for r in rows], dtype=object)

        for b in obj.bucket_columns:
            out.append({"rostabel": df.groupby(b).size().reset_index(name="counts")
                        .to_json(orient="records")})

        for c in obj.cat_columns:
            cats = obj.categorical_categories.get(c)
            if not cats:
                continue
            source = raw(c)
            uniques = [v for v in source.unique().tolist() if not is_null(v)]
            for t in obj.num_range_columns:
                b = "{}_buckets".format(t.name)
                if b not in obj.bucket_columns:
                    continue
                content = {"source_column": c, "ranges": {}, "target_column": t.name}
                grouped = None
                for v in uniques:
                    if v not in cats:
                        continue
                    bucket_list = obj.buckets[t.name]
                    if grouped is None:
                        frame = pd.DataFrame({"cat": source, "bucket": df[b]})
                        frame = frame[frame["bucket"] < len(bucket_list)]
                        grouped = frame.groupby(["cat", "bucket"]).size().reset_index(name="count")
                    selected = grouped[grouped["cat"] == v]
                    if not len(selected):
                        continue
                    ranges = selected.apply(
                        lambda row: Range(bounds=bucket_list[int(row["bucket"])],
                                          count=int(row["count"])), axis=1).to_list()
                    content["ranges"][str(v)] = [r.to_json() for r in ranges]
                present = [v for v in raw(t.name) if not is_null(v)]
                content["is_integer"] = bool(present) and all(
                    isinstance(v, int) and not isinstance(v, bool) for v in present)
                out.append({"lorvane": content})

        for s, t in obj.catcat_distribution_columns:
            src, trgt = raw(s), raw(t)
            joint = pd.DataFrame({s: src.dropna()})
            joint[t] = trgt.dropna()
            out.append({"mirrowen": {
                "source_column": s, "target_column": t,
                "src_unique_counts": src.value_counts().sort_index().to_dict(),
                "trgt_unique_counts": trgt.value_counts().sort_index().to_dict(),
                "actual_joint_counts": {k: g[t].value_counts().to_dict()
                                        for k, g in joint.groupby(s)},
                "row_count": len(df)}})
    return out


def same_records(ours, ref):
    """Equal records, with the key orders the record format fixes."""
    if len(ours) != len(ref):
        return False
    for a, b in zip(ours, ref):
        if a != b or list(a) != list(b):
            return False
        value_a, value_b = next(iter(a.values())), next(iter(b.values()))
        if isinstance(value_a, dict):
            if list(value_a) != list(value_b):
                return False
            for key in ("ranges", "src_unique_counts", "trgt_unique_counts", "actual_joint_counts"):
                if key in value_a and list(value_a[key]) != list(value_b[key]):
                    return False
    return True


# --- reference merges ------------------------------------------------------------

def reference_rostabels(result, buckets):
    totals = {}
    for record in result:
        text = record.get("rostabel")
        if not text:
            continue
        for obj in json.loads(text):
            names = list(obj)
            names.remove("counts")
            column = totals.setdefault(names[0], {})
            index = int(obj[names[0]])
            column[index] = column.get(index, 0) + obj["counts"]
    out = []
    for name, intervals in buckets.items():
        ranges = {}
        for index, total in totals["{}_buckets".format(name)].items():
            if 0 <= index < len(intervals):
                ranges[intervals[index][0]] = total
        out.append({"ranges": ranges})
    return out


def reference_lorvanes(result):
    groups = {}
    for record in result:
        value = record.get("lorvane")
        if not value:
            continue
        key = (value["source_column"], value["target_column"])
        group = groups.setdefault(key, {"is_integer": None, "rank": 0, "ranges": {}})
        rank = 2 if value["ranges"] else 1
        if "is_integer" in value and rank > group["rank"]:
            group["is_integer"], group["rank"] = value["is_integer"], rank
        for category, ranges in value["ranges"].items():
            summed = group["ranges"].setdefault(category, {})
            for r in ranges:
                k = (r["min"], r["max"])
                if k in summed:
                    summed[k]["count"] += r["count"]
                else:
                    summed[k] = {"min": r["min"], "max": r["max"], "count": r["count"]}
    out = []
    for (source, target), group in groups.items():
        merged = {}
        for category, summed in group["ranges"].items():
            ranges = sorted(summed.values(), key=lambda r: r["min"])
            threshold = 0.1 * (max(r["max"] for r in ranges) - min(r["min"] for r in ranges))
            if group["is_integer"]:
                threshold = math.ceil(threshold)
            folded = []
            for r in ranges:
                last = folded[-1] if folded else None
                if last is None or last["min"] > r["max"] + threshold or \
                        last["max"] + threshold < r["min"]:
                    folded.append(dict(r))
                else:
                    folded[-1] = {"min": min(last["min"], r["min"]), "max": max(last["max"], r["max"]),
                                  "count": last["count"] + r["count"]}
            total = sum(r["count"] for r in ranges)
            merged[category] = [r for r in folded if r["count"] > 0.005 * total]
        out.append({"source_column": source, "target_column": target, "ranges": merged})
    return out


def reference_mirrowens(result):
    pairs = {}
    for record in result:
        value = record.get("mirrowen")
        if not value:
            continue
        entry = pairs.setdefault((value["source_column"], value["target_column"]),
                                 {"src": {}, "trgt": {}, "joint": {}, "rows": 0})
        for part, key in (("src", "src_unique_counts"), ("trgt", "trgt_unique_counts")):
            for k, v in value[key].items():
                entry[part][k] = entry[part].get(k, 0) + v
        for s, inner in value["actual_joint_counts"].items():
            target_counts = entry["joint"].setdefault(s, {})
            for k, v in inner.items():
                target_counts[k] = target_counts.get(k, 0) + v
        entry["rows"] += value["row_count"]
    out = []
    for (source, target), entry in pairs.items():
        n = entry["rows"]
        upper = int(0.02 * n)
        rare = []
        for s in sorted(entry["joint"]):
            share_s = entry["src"][s] / n
            targets = []
            for t, count in entry["trgt"].items():
                expected = int(share_s * (count / n) * 0.1 * n)
                if 2 < expected < upper and entry["joint"][s].get(t, 0) < expected:
                    targets.append(t)
            if targets:
                rare.append({"source_value": s, "target_values": sorted(targets)})
        if rare:
            out.append({"source_column": source, "target_column": target, "rare_combinations": rare})
    return out


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    value = fn(*args, **kwargs)
    return value, time.perf_counter() - start


def main():
    rng = np.random.default_rng(11)
    rows, learner = make_data(rng)
    chunks = ROWS // CHUNK

    ours, t_ours = timed(learner, iter(rows))
    ref, t_ref = timed(reference_partition, learner, iter(rows[:REFERENCE_CHUNKS * CHUNK]))
    per_chunk_records = len(ours) // chunks
    assert same_records(ours[:REFERENCE_CHUNKS * per_chunk_records], ref), "records differ"
    ours_chunk, ref_chunk = t_ours / chunks, t_ref / REFERENCE_CHUNKS
    ratio = ref_chunk / ours_chunk
    print("partition function, {} rows, {} records: ours {:.3f} s ({:.2f} ms per chunk), "
          "reference {:.3f} s for {} chunks ({:.1f} ms per chunk), ratio {:.1f}x (target {:.0f}x)"
          .format(ROWS, len(ours), t_ours, ours_chunk * 1e3, t_ref, REFERENCE_CHUNKS,
                  ref_chunk * 1e3, ratio, TARGET_RATIO))

    failed = ratio < TARGET_RATIO
    for label, method, reference, args in [
        ("get_rostabels", learner.get_rostabels, reference_rostabels, (ours, learner.buckets)),
        ("get_lorvanes", learner.get_lorvanes, reference_lorvanes, (ours,)),
        ("get_mirrowens", learner.get_mirrowens, reference_mirrowens, (ours,)),
    ]:
        built, t_m = timed(method, *args)
        expected, t_r = timed(reference, *args)
        got = [{k: v for k, v in c.content.items() if k != "source_column" and k != "target_column"}
               for c in built]
        want = [{k: v for k, v in e.items() if k != "source_column" and k != "target_column"}
                for e in expected]
        assert got == want, label + ": constraints differ"
        assert [c.columns for c in built if len(c.columns) == 2] == \
            [[e["source_column"], e["target_column"]] for e in expected if "target_column" in e]
        print("{} on {} records: ours {:.3f} s, reference {:.3f} s, ratio {:.1f}x, {} constraints"
              .format(label, len(ours), t_m, t_r, t_r / t_m, len(built)))

    # The partial records combined where they are made: one partial set per
    # partition (8 partitions of consecutive chunks), the sets combined into
    # one, and the merges reading it build the same constraints.
    def contents(records):
        return [[(c.columns, c.content) for c in learner.get_rostabels(records, learner.buckets)],
                [(c.columns, c.content) for c in learner.get_lorvanes(records)],
                [(c.columns, c.content) for c in learner.get_mirrowens(records)]]

    per_partition = len(ours) // 8
    start = time.perf_counter()
    sets = [learner.combine_records(ours[i * per_partition:(i + 1) * per_partition if i < 7 else None])
            for i in range(8)]
    combined = learner.combine_records([r for s in sets for r in s])
    t_combine = time.perf_counter() - start
    assert contents(combined) == contents(ours), "combined records read differently"
    print("combine_records: {} records in 8 partial sets -> {} records, {:.3f} s ({:.1f} ms per "
          "partition), pickled {:,} bytes instead of {:,}".format(
              len(ours), len(combined), t_combine, t_combine / 8 * 1e3,
              len(pickle.dumps(combined)), len(pickle.dumps(ours))))
    if failed:
        sys.exit("partition function below the {:.0f}x target".format(TARGET_RATIO))


if __name__ == "__main__":
    main()
