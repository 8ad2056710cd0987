"""Reference leaks: the hot entry points and their error paths, called over and
over, leave the number of live objects and the traced memory flat.

A path that keeps a container object per call grows the collector's count by
one per call; one that keeps anything else grows the traced memory. Only what
the calls made is counted: what lived before them is frozen out of the
collector's generations (gc.freeze), so neither a collection nor the count
walks the whole heap."""
import datetime as dt
import gc
import json
import os
import pickle
import resource
import tempfile
import tracemalloc
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.warnings import ZerinHalvoWarning


def growth(call, n):
    """Live container objects and traced bytes that `n` calls leave behind:
    what the collector tracks since the freeze at the start, after a
    collection of those objects alone (a full collection of the generations,
    which also empties the interpreter's free lists)."""
    gc.collect()
    gc.freeze()
    memory = tracemalloc.get_traced_memory()[0]
    for _ in range(n):
        call()
    gc.collect()
    return [len(gc.get_objects()), tracemalloc.get_traced_memory()[0] - memory]


def assert_flat(call, times):
    """Warms `call`'s caches under tracing, then compares what 2 calls and `times`
    calls leave behind: the free lists refilled after each collection and caches
    replaced on every call cost the same in both, a leak grows with the calls."""
    gc.collect()
    gc.freeze()  # what lives now is neither collected again nor counted
    tracemalloc.start()
    try:
        growth(call, times)  # caches filled while traced
        # Twice: a leak shows both times, a passing allocation once at most.
        excess = []
        for _ in range(2):
            short = growth(call, 2)
            long = growth(call, times)
            excess.append([b - a for a, b in zip(short, long)])
    finally:
        tracemalloc.stop()
        gc.unfreeze()
    calls = times - 2
    objects, memory = (min(e[k] for e in excess) for k in range(2))
    assert objects < calls // 2 + 10, "{} objects more after {} calls".format(objects, calls)
    assert memory < 32 * calls + 48 * 1024, "{} bytes more after {} calls".format(memory, calls)


@pytest.mark.parametrize("made", [lambda: [None], lambda: bytes(1000)], ids=["container", "bytes"])
def test_the_check_sees_what_each_call_keeps(made):
    """The check itself: a call that keeps one container, or one block of
    memory, per call fails it; one that keeps nothing passes."""
    kept = []
    with pytest.raises(AssertionError, match="more after 98 calls"):
        assert_flat(lambda: kept.append(made()), 100)
    assert_flat(lambda: [made() for _ in range(3)], 100)


def failing(call, error):
    def run():
        with pytest.raises(error):
            call()
    return run


DIST = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -3.0, "upper": 3.0}
N = 10000


@pytest.fixture(scope="module")
def payloads():
    rng = np.random.default_rng(3)
    return {
        "numeric": pd.DataFrame({"x": rng.normal(5, 8, N), "scoring_id": np.arange(N)}),
        "pair": pd.DataFrame({"s": rng.choice(["a", "b", "c", None], N).astype(object),
                              "t": rng.normal(5, 8, N), "scoring_id": np.arange(N)}),
        "objects": pd.DataFrame({"x": pd.Series([int(v) for v in rng.integers(-5, 40, N)], dtype=object),
                                 "scoring_id": np.arange(N)}),
    }


def online_kinds():
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    from service.core.constraints.rostabel import NumericRangeConstraint
    from service.core.constraints.tivernon import NumericDistributionConstraint
    ranges = NumericRangeConstraint()
    ranges.from_json({"id": "k", "kind": "single_column", "columns": ["x"],
                      "content": {"ranges": [{"min": 0, "max": 10}, {"min": 20.0, "max": 30.0}]}})
    dist = NumericDistributionConstraint()
    dist.from_json({"id": "k", "kind": "single_column", "columns": ["x"],
                    "content": {"distribution": DIST}})
    pair = CategoricalNumericDistributionConstraint()
    pair.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
                    "content": {"source_column": "s", "target_column": "t",
                                "distribution": {"a": DIST, "b": DIST}}})
    return [(ranges, "numeric"), (ranges, "objects"), (dist, "numeric"), (pair, "pair")]


def batch_kinds():
    from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
    ranges = CategoricalNumericRangeConstraint()
    ranges.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
                      "content": {"source_column": "s", "target_column": "t",
                                  "ranges": {"a": [{"min": 0, "max": 10, "count": 3}],
                                             "b": [{"min": -5, "max": 1, "count": 3}]}}})
    pairs = CatCatDistributionConstraint()
    pairs.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
                     "content": {"source_column": "s", "target_column": "t",
                                 "rare_combinations": [{"source_value": "a",
                                                        "target_values": [1.0, 2.5]}]}})
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
        CategoricalDistributionConstraint)
    categories = CategoricalDistributionConstraint()
    categories.from_json({"id": "k", "kind": "single_column", "columns": ["s"],
                          "content": {"frequency_distribution": {"a": 3, "b": 2}}})
    return [ranges, pairs, categories]


def test_checks_on_10000_rows(payloads):
    for c, name in online_kinds():
        payload = payloads[name]
        result = pd.DataFrame({"scoring_id": payload["scoring_id"], "k": 0})
        assert_flat(lambda: c._check_violations(payload, result), 8 if name == "objects" else 20)
        source = "x" if "x" in payload else "s"
        uneven = {source: list(payload[source][:10]), "scoring_id": [0]}
        if source == "s":
            uneven["t"] = [1.0] * 3
        assert_flat(failing(lambda: c._check_violations(uneven, result), (ValueError, KeyError)),
                    100)
    for c in batch_kinds():
        payload = payloads["pair"][["s", "t"]]  # "s" holds nulls: rows the filter drops
        result = pd.DataFrame({"k": np.zeros(N, dtype=bool)})
        assert_flat(lambda: c.check_violations(payload, result), 20)
        longer = pd.DataFrame({"k": np.zeros(N + 5, dtype=bool)})  # labelled otherwise: told
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ZerinHalvoWarning)
            assert_flat(lambda: c.check_violations(payload, longer), 20)
        if len(c.columns) == 2:  # columns of two lengths
            uneven = {"s": pd.Series(["a"] * 50), "t": pd.Series([1.0])}
            assert_flat(failing(lambda: c._check_violations(uneven, result), ValueError), 100)


def test_result_columns_replaced_written_or_refused_keep_nothing(payloads):
    """The batch template replacing a result column of another dtype by its
    int64 form on every call, a kind written in Python handed a copy of the
    payload, and the online kinds' flags into pyarrow's and pandas' nullable
    result columns, or refused there."""
    import pyarrow as pa

    from zerin_halvo_utils.drift.batch.constraints.umberlade import DataConstraint

    class Unseen(DataConstraint):
        def _check_violations(self, payload, result_df):
            result_df[self.id] = ~payload["s"].isin(["a", "b"])

    hook = Unseen()
    hook.id, hook.columns = "k", ["s"]
    payload = payloads["pair"][["s", "t"]].dropna()  # no row dropped: the payload copied
    for c in batch_kinds() + [hook]:
        assert_flat(lambda: c.check_violations(payload, pd.DataFrame({"k": np.zeros(len(payload), dtype=bool)},
                                                                     index=payload.index)), 20)
    numeric = payloads["numeric"]
    ranges = online_kinds()[0][0]
    columns = {"bool[pyarrow]": lambda: pd.arrays.ArrowExtensionArray(pa.array(np.zeros(N, dtype=bool))),
               "boolean": lambda: pd.array(np.zeros(N, dtype=bool), dtype="boolean")}
    for make in columns.values():
        result = pd.DataFrame({"scoring_id": numeric["scoring_id"], "k": make()})
        assert_flat(lambda: ranges._check_violations(numeric, result), 20)
    refused = pd.DataFrame({"scoring_id": numeric["scoring_id"], "k": pd.Categorical(["n"] * N)})
    assert_flat(failing(lambda: ranges._check_violations(numeric, refused), TypeError), 20)


def test_keyed_checks_of_numbers_in_every_form():
    """Keys that spell numbers against Decimals, float32 held as objects and
    as a category, big ints and texts mixed: the checks of the four keyed
    kinds, and the key each learned value is stored under."""
    from decimal import Decimal
    from service.core.constraints.entity import stored_key
    from test_number_keys import ALL_KINDS
    rng = np.random.default_rng(4)
    picks = rng.integers(0, 4, 2000)
    forms = [
        pd.Series([Decimal("0.10"), Decimal("0.2"), Decimal("1E+1"), Decimal("3")][k] for k in picks),
        pd.Series([np.float32(v) for v in (0.1, 0.2, 10.0, 3.5)])[picks].reset_index(drop=True).astype(object),
        pd.Series(np.array([0.1, 0.2, 10.0, 3.5], np.float32)[picks]).astype("category"),
        pd.Series([[2 ** 70, "0.1", 1.0, 2 ** 63][k] for k in picks], dtype=object),
    ]
    for met in ALL_KINDS.values():
        for source in forms:
            keys = ["0.1", "10", "3e0", str(2 ** 70)] if met is not ALL_KINDS["pair"] else [0.1, 10, 3]
            assert_flat(lambda: met(keys, source), 8)
    values = [Decimal("0.10"), np.float32(0.1), pd.Timestamp("2024-01-02 10:30", tz="UTC"),
              np.datetime64("2024-01-02"), 2 ** 70, Decimal("0.12345678901234567890")]
    assert_flat(lambda: [stored_key(v) for v in values], 100)


def test_keyed_checks_of_dates_times_and_bytes_as_they_arrive():
    """ISO texts, zoned times and bytes against keys of dates and texts, in
    plain and pyarrow columns, and the told path of epoch numbers (a trial
    cast per call)."""
    import pyarrow as pa
    from test_dtypes import lorvane_flags, pellardine_flags, sallowmere_flags
    from test_keyed_dates import text_key_flags
    rng = np.random.default_rng(6)
    days = np.array(["2024-01-02T00:00:00.000", "2024-01-03T00:00:00Z", "2024-01-09"])
    iso = pd.Series(days[rng.integers(0, 3, 2000)])
    zoned = pd.Series(pd.to_datetime(iso.str[:10])).dt.tz_localize("Europe/Paris")
    epochs = pd.Series(rng.choice([1704153600000, 1704240000000], 2000))
    dated = [iso, iso.astype(pd.ArrowDtype(pa.string())), zoned, epochs]
    words = pd.Series(np.array([b"east", b"w\xc3\xa9st", b"\xff"], dtype=object)[rng.integers(0, 3, 2000)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        for check in (sallowmere_flags, lorvane_flags, pellardine_flags):
            for source in dated:
                payload = pd.DataFrame({"day": source, "n": 50})
                assert_flat(lambda: check(payload), 6)
        for kind in ("sallowmere", "lorvane", "pellardine"):
            for source in (words, words.astype(pd.ArrowDtype(pa.binary()))):
                payload = pd.DataFrame({"region": source, "n": 50})
                assert_flat(lambda: text_key_flags(payload, kind), 6)


def test_lists_dates_of_pairs_bytes_and_unwritable_names_keep_nothing():
    """Lists read whole in the keyed kinds (one warning each call), ISO texts
    against the pair's dates, bytes refused where numbers are compared and a
    column name the score function cannot write out, call after call."""
    import pyarrow as pa
    from service.core.entity.calvesta import DriftDetectionModel
    from test_dtypes import mirrowen_flags
    from test_number_keys import ALL_KINDS
    from test_value_forms_checks import TIME_CHECKS
    rng = np.random.default_rng(7)
    held = np.empty(6, dtype=object)
    held[:] = [[1], [2, 3], {"a": 1}, "x", frozenset({"b", "a"}), [{"d", "c"}, (frozenset({2, 1}),)]]
    lists = pd.Series(held[rng.integers(0, 6, 2000)])
    iso = pd.Series(np.array(["2024-01-02T00:00:00.000", "2024-01-03T00:00:00Z", "2024-01-09"])
                    [rng.integers(0, 3, 2000)])
    raw = pd.Series(np.array([b"1.5", b"2", None], dtype=object)[rng.integers(0, 3, 2000)])
    frame = pd.DataFrame({"a": [1.0, 2.0]})
    frame.columns = pd.Index([10 ** 5000], dtype=object)
    model = DriftDetectionModel("y", ["a"])

    def refused(call, error):
        try:
            call()
        except error:
            return
        raise AssertionError("not refused")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        for meet in ALL_KINDS.values():
            assert_flat(lambda: meet(["[1]", "x", "frozenset({'a', 'b'})"], lists), 6)
        # learned from sets and from bytes that are no UTF-8 (told each call)
        from service.core.constraints.column import DataColumn
        from service.core.constraints.constants import ColumnType
        from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
        words = np.empty(4, dtype=object)
        words[:] = [b"east", b"\xff\xfe", frozenset({"b", "a"}), "x"]
        training = pd.DataFrame({"s": words[rng.integers(0, 4, 2000)], "t": rng.normal(0, 1, 2000)})
        source, target = DataColumn("s", ColumnType.CATEGORICAL), DataColumn("t", ColumnType.NUMERIC_CONTINUOUS)
        source.compute_stats(training["s"])
        target.compute_stats(training["t"])
        assert_flat(lambda: CategoricalNumericDistributionConstraint().learn_constraints(
            source, target, training), 6)
        for days in (iso, iso.astype(pd.ArrowDtype(pa.string()))):
            payload = pd.DataFrame({"day": days, "n": 50})
            assert_flat(lambda: mirrowen_flags(payload), 6)
    for run, _ in TIME_CHECKS.values():
        for column in (raw, raw.astype(pd.ArrowDtype(pa.binary()))):
            assert_flat(lambda: refused(lambda: run(column), TypeError), 8)
    assert_flat(lambda: refused(lambda: model._split_and_score(repr, frame, 2, False), ValueError), 8)


def test_online_base_checks_on_10000_rows_with_ids_of_every_road(payloads):
    """The base's check, whose compiled kinds leave out rows missing a value
    themselves, with int64 ids (compared natively) and unsigned ids from 2**63
    (compared through a Python set)."""
    for c, name in online_kinds():
        payload = payloads[name]
        wide = payload.assign(scoring_id=payload["scoring_id"].to_numpy().astype(np.uint64) +
                              np.uint64(2 ** 63))
        for frame in (payload, wide):
            result = pd.DataFrame({"scoring_id": frame["scoring_id"], "k": 0})
            assert_flat(lambda: c.check_violations(frame, result), 8)
            assert result["k"].sum() > 0


def test_online_base_checks_of_columns_in_large_pyarrow_chunks():
    """The base's check of a payload as a parquet file is read with pyarrow
    types (numbers and texts in chunks of many rows, nulls in one chunk
    only), by every online kind and by a categorical-numeric key of a rare
    value (its target rows read on their own), keeps nothing."""
    import pyarrow as pa
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    rng = np.random.default_rng(8)
    sizes = [9000, 12000, 8500]
    n = sum(sizes)

    def chunked(values, mask=None):
        whole, start, parts = pa.array(values, mask=mask), 0, []
        for size in sizes:
            parts.append(whole.slice(start, size))
            start += size
        return pd.arrays.ArrowExtensionArray(pa.chunked_array(parts))

    missing = np.zeros(n, dtype=bool)
    missing[9000:21000] = rng.random(12000) < 0.05
    numbers = rng.normal(5, 8, n)
    source = rng.choice(np.array(["a", "b", "c", "rare"]), n, p=[0.4, 0.3, 0.29, 0.01])
    payload = pd.DataFrame({"x": chunked(numbers, missing), "t": chunked(numbers, missing),
                            "s": chunked(source), "scoring_id": chunked(np.arange(n))})
    rare = CategoricalNumericDistributionConstraint()
    rare.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
                    "content": {"source_column": "s", "target_column": "t",
                                "distribution": {"rare": DIST}}})
    ranges, _, distribution, pair = (c for c, _ in online_kinds())
    for c in (ranges, distribution, pair, rare):
        result = pd.DataFrame({"scoring_id": payload["scoring_id"], "k": 0})
        assert_flat(lambda: c.check_violations(payload, result), 8)
        assert result["k"].sum() > 0


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def test_result_frames_checked_and_dropped_keep_nothing():
    """A scoring loop: each payload checked by every constraint into a new
    result frame holding only "scoring_id" (each check adds its column), the
    frame then dropped. After two payloads, ten more grow neither the traced
    memory nor the resident set by one frame's flags, nor keep an object per
    frame; a loop that keeps its frames shows the growth at once."""
    from service.core.constraints.rostabel import NumericRangeConstraint

    rows, checks = 50_000, 40
    rng = np.random.default_rng(8)
    payload = pd.DataFrame({"x": rng.normal(0, 2, rows), "scoring_id": np.arange(rows)})
    constraints = []
    for k in range(checks):
        c = NumericRangeConstraint()
        c.from_json({"id": "r{}".format(k), "kind": "single_column", "columns": ["x"],
                     "content": {"ranges": [{"min": -3 + k * 0.1, "max": 2.0}]}})
        constraints.append(c)
    flags = rows * checks * 8  # one frame's flag columns

    def scored(kept):
        result = payload[["scoring_id"]].copy()
        for c in constraints:
            c.check_violations(payload, result)
        assert result[constraints[0].id].sum() > 0
        kept.append(result)

    def growth(payloads, keep):
        kept = []
        gc.collect()
        memory, rss = tracemalloc.get_traced_memory()[0], rss_bytes()
        for _ in range(payloads):
            scored(kept)
            if not keep:
                kept.clear()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - memory, rss_bytes() - rss, len(gc.get_objects())

    tracemalloc.start()
    try:
        growth(2, keep=False)
        objects = growth(0, keep=False)[2]
        traced, rss, after = growth(10, keep=False)
        assert traced < flags, "{} traced bytes more after ten frames".format(traced)
        # A sanitizer's quarantine holds freed memory resident for a while.
        if "ZH_SANITIZER_PRELOAD" not in os.environ:
            assert rss < flags, "{} resident bytes more after ten frames".format(rss)
        assert after - objects < 100, "{} objects more after ten frames".format(after - objects)
        assert growth(2, keep=True)[0] > 2 * flags  # what a kept frame costs
    finally:
        tracemalloc.stop()


def test_json_round_trips():
    from service.core.constraints.entity import DataConstraintSet
    kinds = [c for c, _ in online_kinds()] + batch_kinds()
    tree = {"version": "0.04", "columns": [],
            "constraints": [dict(c.to_json(), name=c.to_json()["name"]) for c in kinds[2:4]]}

    def round_trip():
        for c in kinds:
            back = type(c)()
            back.from_json(json.loads(json.dumps(c.to_json())))
        s = DataConstraintSet()
        s.from_json(json.loads(json.dumps(tree)))
        json.dumps(s.to_json())

    assert_flat(round_trip, 300)
    broken = type(kinds[0])()
    assert_flat(failing(lambda: DataConstraintSet().from_json({"columns": 5}), Exception), 300)
    assert_flat(failing(lambda: broken.from_json(None), Exception), 300)


def test_partition_function_and_merges():
    from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner
    from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
    from zerin_halvo_utils.drift.batch.util.constants import ColumnType

    def learner():
        return UnifiedConstraintLearner(
            columns=["c", "d", "x", "y", "x_buckets", "y_buckets"],
            bucket_columns=["x_buckets", "y_buckets"],
            buckets={"x": [(0, 1), (1, 2), (2, 3)], "y": [(10, 11.5), (11.5, 13)]},
            categorical_columns=["c", "d"], categorical_categories={"c": ["a", "b"], "d": [1, 2]},
            numerical_range_columns=[DataColumn(t, ColumnType.NUMERIC_CONTINUOUS) for t in "xy"],
            catcat_distribution_columns=[("c", "d")])

    nan = float("nan")
    rows = [("a", 1, 0.5, 10, 0.0, 0.0), ("b", None, 1.5, 12, 1.0, 1.0),
            ("a", 2, 2.5, None, 2.0, None), ("a", 1, nan, 11, 3.0, 0.0),
            ("z", 1, 0.7, 12, 0.0, 1.0), (None, 2, 0.2, 12, 0.0, 1.0)] * 20
    one = learner()
    result = one(iter(rows))

    def merge():
        one(iter(rows))
        one.get_rostabels(result, one.buckets)
        one.get_lorvanes(result=result)
        one.get_mirrowens(result)

    assert_flat(merge, 150)
    bad_rows = [("a", 1, 0.5)]  # short rows
    assert_flat(failing(lambda: one(iter(bad_rows)), Exception), 200)
    bad = [{"lorvane": {"source_column": "c", "target_column": "x", "is_integer": np.array([1, 0]),
                        "ranges": {"k": [{"min": 0, "max": 1, "count": 1},
                                         {"min": 5, "max": 9, "count": 1}]}}}]
    assert_flat(failing(lambda: one.get_lorvanes(result=bad), (ValueError, TypeError)), 200)


def test_partial_set_merging_and_its_refusals():
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import (
        PartialSetMerger, UnifiedConstraintLearner)
    big = 2 ** 63 - 1
    records = [{"rostabel": '[{"x_buckets":0,"counts":%d}]' % big},
               {"lorvane": {"source_column": "c", "target_column": "x", "is_integer": True,
                            "ranges": {"a": [{"min": 0, "max": 1, "count": big}]}}},
               {"mirrowen": {"source_column": "c", "target_column": "d",
                             "src_unique_counts": {"a": big}, "trgt_unique_counts": {"u": big},
                             "actual_joint_counts": {"a": {"u": big}}, "row_count": big}}]

    def batch(parts, payloads):
        return pa.RecordBatch.from_arrays([pa.array(parts, pa.int64()), pa.array(payloads, pa.binary())],
                                          names=["part", "records"])

    good = batch([0, 1, 2], [pickle.dumps(records)] * 3)
    merger = PartialSetMerger(2)
    assert_flat(lambda: merger(iter([good])), 100)  # counts past 64 bits in every set
    assert_flat(lambda: UnifiedConstraintLearner.combine_records(records * 3), 200)
    for rows, error in [(batch([None], [b""]), TypeError), (batch([4], [None]), TypeError),
                        (batch([4], [b"junk"]), ValueError),
                        (batch([4], [pickle.dumps({"a": 1})]), TypeError)]:
        assert_flat(failing(lambda: merger(iter([good, rows])), error), 100)
    stale = PartialSetMerger(2)
    stale.__dict__["scale"] = 1.5
    assert_flat(failing(lambda: stale(iter([good])), TypeError), 200)
    shipped = pickle.dumps(stale)
    assert_flat(failing(lambda: pickle.loads(shipped), TypeError), 200)


@pytest.fixture(scope="module")
def drift_model():
    from service.core.entity.calvesta import DriftDetectionModel
    rng = np.random.RandomState(0)
    n = 300
    df = pd.DataFrame({"a": rng.randn(n), "colour": rng.choice(["red", "green", "blue"], n)})
    df["y"] = np.where(df.a + 0.8 * rng.randn(n) > 0, "Yes", "No")

    def score(batch):
        p = 1 / (1 + np.exp(-2 * batch["a"].to_numpy()))
        return np.column_stack([1 - p, p]), np.where(p > 0.5, "Yes", "No")

    m = DriftDetectionModel("y", ["a", "colour"], ["colour"])
    m.generate(score, df, optimise=False, progress_bar=False)
    rows = df.iloc[:200].copy()
    rows["probs"] = list(score(rows)[0])
    return m, rows


def test_drift_model_predict_and_failures(drift_model):
    m, rows = drift_model
    assert_flat(lambda: m._predict(rows, "probs"), 60)
    assert_flat(failing(lambda: m._predict(rows.drop(columns="a"), "probs"), KeyError), 100)
    assert_flat(failing(lambda: m._get_probability_dataframe(np.array([0.5, 0.5])), ValueError),
                300)
    with tempfile.TemporaryDirectory() as where:
        bomb = type("Bomb", (), {"__reduce__": lambda self: (_ for _ in ()).throw(
            pickle.PicklingError("cannot"))})()
        assert_flat(failing(lambda: type(m).create_model_tar(bomb, None, {"a": 1}, where),
                            Exception), 100)


def test_drift_model_categorical_forms_and_refusals():
    """The reading of booleans and dates in their other forms, and the
    refusals naming the column (with the cast tried and checked), keep
    nothing per call."""
    import datetime
    import pyarrow as pa
    from service.core.entity.calvesta import DriftDetectionModel
    rng = np.random.RandomState(1)
    n = 200
    days = [datetime.date(2024, 1, 1) + datetime.timedelta(days=int(d)) for d in rng.randint(0, 4, n)]
    df = pd.DataFrame({"a": rng.randn(n), "day": days, "flag": rng.rand(n) > 0.5})
    df["y"] = (df.a + 0.8 * rng.randn(n) > 0).astype(int)

    def score(batch):
        p = 1 / (1 + np.exp(-2 * batch["a"].to_numpy()))
        return np.column_stack([1 - p, p]), (p > 0.5).astype(int)

    m = DriftDetectionModel("y", ["a", "day", "flag"], ["day", "flag"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        m.generate(score, df, optimise=False, progress_bar=False)
    rows = df.drop(columns="y").iloc[:100].copy()
    rows["probs"] = list(score(rows)[0])
    other = rows.assign(day=pd.to_datetime(rows.day), flag=rows.flag.astype(float))
    assert_flat(lambda: m._predict(other, "probs"), 60)
    epoch = rows.assign(day=pd.to_datetime(rows.day).astype("int64") // 10 ** 6)
    assert_flat(failing(lambda: m._predict(epoch, "probs"), ValueError), 60)
    listed = rows.assign(flag=pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array([[1]] * len(rows), pa.list_(pa.int64()))), index=rows.index))
    assert_flat(failing(lambda: m._predict(listed, "probs"), TypeError), 100)


def test_explainers(small_classifier):
    from zerin_halvo_utils.explainability.explainers.explainer import Explainer

    m = small_classifier(seed=1, n=200, perturbations=100)
    clf, encode, cfg = m.clf, m.encode, m.cfg
    row = m.df.iloc[[4]].copy()
    row["prediction"] = clf.predict(encode(row))
    row["probability"] = [list(clf.predict_proba(encode(row))[0])]
    uploaded = m.upload(row)

    class Scores(dict):
        def __call__(self, frame):
            return m.score(frame)

    def scores():  # the explainer writes the row's own scores into the lists
        return Scores({k: list(v) for k, v in uploaded.items()})

    explainer = Explainer(cfg)
    assert_flat(lambda: explainer.explain(row, scores()), 8)
    # Scores that do not fit: per-row error records or a refusal, never a leak.
    short = Scores({"predictions": [1], "probabilities": [[0.5, 0.5]]})

    def misfit():
        try:
            explainer.explain(row, short)
        except (ValueError, TypeError, IndexError):
            pass

    assert_flat(misfit, 16)


def test_online_indirect_bias_helpers():
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil as U
    data = pd.DataFrame({"sex": ["m"] * 80 + ["f"] * 20,
                         "income": np.linspace(10, 90, 100),
                         "city": (["n", "s", "e", "w"] * 25),
                         "y": [1, 0] * 50})
    correlations = [{"feature": "income", "values": [{"feature_value": [30, 40]}]},
                    {"feature": "city", "values": [{"feature_value": "s"},
                                                   {"feature_value": "n"}]}]
    config = {"parameters": {"features": [{"feature": "sex", "correlated_minority": [
        {"feature_value": "m", "correlations": correlations}]}]}}
    inputs = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}

    def helpers():
        U.compute_correlated_attr_distribution(data, config, inputs, "sex", "m")
        U.get_numerical_range("10.5 - 20.25")
        U.get_numeric_value(" 2.50 ")
        U.get_formatted_range([10.5, 20.25])
        U.get_num_of_zeros_after_decimal(0.00406)
        U.get_distinct_attribute_values(data, "income")

    assert_flat(helpers, 100)
    uneven = {"sex": ["m"] * 10, "city": ["s"] * 4, "y": [1] * 10}
    assert_flat(failing(lambda: U.compute_correlated_attr_distribution(
        uneven, config, inputs, "sex", "m"), ValueError), 300)
    assert_flat(failing(lambda: U.get_numerical_range("1-a"), ValueError), 300)


def test_dtype_reading_and_its_refusals():
    """Numbers held as a category, as objects or by pyarrow, dates in every
    form as keys, and the refusals that name a column and its cast."""
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M
    import pyarrow as pa
    from service.core.constraints.rostabel import NumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
        CategoricalDistributionConstraint)
    ages = pd.Series(np.linspace(18, 70, 60))
    held = pd.DataFrame({"a": ages.astype("category"), "o": ages.astype(object),
                         "city": ["n", "s", "e"] * 20,
                         "m": pd.Series([1, "x"] * 30, dtype=object)})
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["day"],
                 "content": {"frequency_distribution": {"2024-01-02 00:00:00": 3}}})
    days = pd.DataFrame({"day": pd.to_datetime(["2024-01-02", "2024-01-03 10:00"] * 50)})
    days = days.assign(stamps=days["day"].astype(object), category=days["day"].astype("category"),
                       arrow=pd.Series([d.date() for d in days["day"]],
                                       dtype=pd.ArrowDtype(pa.date32())),
                       n=pd.Series(range(100), dtype=pd.ArrowDtype(pa.int64())))
    result = pd.DataFrame({"d": 0}, index=days.index)
    r = NumericRangeConstraint()
    r.from_json({"id": "r", "kind": "single_column", "columns": ["n"],
                 "content": {"ranges": [{"min": 0, "max": 50}]}})
    scored = days.assign(scoring_id=range(100))
    flags = pd.DataFrame({"scoring_id": range(100), "r": 0})

    def reads():
        M.get_bins_mapping(held, "a")
        M.get_bins_mapping(held, "o")
        M.get_indirect_majority_minority_for_numerical_attr(held, "o", ["city"], [[30, 70]],
                                                            [[18, 29]])
        for name in ("day", "stamps", "category", "arrow"):
            c.columns = [name]
            c.check_violations(days, result)
        r._check_violations(scored, flags)

    def dates_compared():
        r.columns = ["day"]
        try:
            r._check_violations(scored, flags)
        finally:
            r.columns = ["n"]

    assert_flat(reads, 60)
    assert_flat(failing(lambda: M.get_bins_mapping(held, "m"), TypeError), 200)
    assert_flat(failing(dates_compared, TypeError), 200)


def test_dates_of_a_co_related_attribute_and_what_the_mapping_refuses():
    """A date attribute mapped as texts and met as dates, ISO texts and epoch
    numbers (told), and the refusals of values without a hash and of whole
    numbers float64 would merge."""
    import datetime as dt
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil as U
    from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil as C
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M
    days = pd.Series([dt.date(2024, 1, 1 + k % 9) for k in range(90)], dtype=object)
    learned = pd.DataFrame({"d": days, "p": ["a", "b", "a"] * 30, "y": [1, 0] * 45})
    sides = M.get_indirect_majority_minority_for_categorical_attr(learned, "p", ["d"], ["a"],
                                                                  ["b"])
    config = {"parameters": {"features": [{"feature": "p", "correlated_majority": sides[0]}]}}
    inputs = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
    stamps = pd.to_datetime(days)
    forms = [learned, learned.assign(d=stamps),
             learned.assign(d=stamps.dt.strftime("%Y-%m-%dT%H:%M:%S.000Z")),
             learned.assign(d=stamps.astype("int64") // 10 ** 6)]

    def distributions():
        M.get_indirect_majority_minority_for_categorical_attr(learned, "p", ["d"], ["a"], ["b"])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for frame in forms:
                U.compute_correlated_attr_distribution(frame, config, inputs, "p", "a", True)

    assert_flat(distributions, 20)
    lists = pd.DataFrame({"x": pd.Series([[1], [2]] * 30, dtype=object), "p": ["a", "b"] * 30,
                          "t": range(60)})
    merged = pd.DataFrame({"x": pd.Series([2 ** 53 + k for k in range(60)], dtype="int64")})
    assert_flat(failing(lambda: M.get_mapping_for_co_related_attributes(lists, ["x"]),
                        TypeError), 100)
    assert_flat(failing(lambda: C.pre_processing_df(lists, "p", "t"), TypeError), 100)
    assert_flat(failing(lambda: M.get_bins_mapping(merged, "x"), ValueError), 100)


def test_fractions_and_what_no_cast_keeps():
    """Fractions keyed and stored as their numbers, and the refusals of
    pyarrow's lists, of sets (no cast) and of times past 2262 (a cast)."""
    from fractions import Fraction
    import pyarrow as pa
    from service.core.constraints.entity import stored_key
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M
    from test_number_keys import ALL_KINDS
    halves = pd.Series([Fraction(k, 2) for k in range(8)] * 50, dtype=object)
    for met in ALL_KINDS.values():
        keys = ["0.5", "1", "1.5"] if met is not ALL_KINDS["pair"] else [0.5, 1, 1.5]
        assert_flat(lambda: met(keys, halves), 8)
    assert_flat(lambda: [stored_key(Fraction(k, 3)) for k in range(20)], 50)
    lists = pd.DataFrame({"x": pd.Series([[1], [2, 3]] * 30, dtype=pd.ArrowDtype(pa.list_(pa.int64())))})
    sets = pd.DataFrame({"x": pd.Series([{1}, {2}] * 30, dtype=object)})
    far = pd.DataFrame({"x": pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array([dt.datetime(3000, 1, 1)] * 60, type=pa.timestamp("us"))))})
    for frame in (lists, sets, far):
        assert_flat(failing(lambda: M.get_bins_mapping(frame, "x"), TypeError), 100)


def test_the_door_of_sparse_far_future_and_big_whole_numbers():
    """Sparse columns, timestamps past 2262 (pyarrow's refusal caught and
    read again as objects), whole numbers past int64 kept as Python ints,
    and the refusal of those float64 would merge."""
    import datetime as dt
    import pyarrow as pa
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M
    from zerin_halvo_utils import column_forms
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
        CategoricalDistributionConstraint)
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["day"],
                 "content": {"frequency_distribution": {"2300-01-02": 3}}})
    far = pd.DataFrame({"day": pd.Series([dt.datetime(2300, 1, 2), dt.datetime(2300, 1, 3)] * 50,
                                         dtype=pd.ArrowDtype(pa.timestamp("us")))})
    result = pd.DataFrame({"d": 0}, index=far.index)
    sparse = pd.DataFrame({"x": pd.Series(np.arange(60) % 7).astype(pd.SparseDtype("int64", 0)),
                           "c": ["n", "s", "e"] * 20})
    merged = pd.DataFrame({"x": pd.Series([2 ** 63 + k for k in range(60)], dtype="uint64")})

    def reads():
        c.check_violations(far, result)
        M.get_bins_mapping(sparse, "x")
        column_forms.plain_form(far["day"])
        column_forms.held(sparse["x"])

    assert_flat(reads, 60)
    assert_flat(failing(lambda: M.get_bins_mapping(merged, "x"), ValueError), 200)
