"""Column sketches of the batch learner's statistics: the registers of Spark's
approximate distinct count and the capped value counts, made per partition
by an Arrow partition map and added up on the driver. The distinct counts,
value counts and typing they give must be those of Spark's own aggregates;
what they read or are handed that is wrong is refused by name."""
import decimal
import datetime
import pickle

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zerin_halvo_utils.drift.batch.constraints.brenhold import ColumnSketches, add_up_sketches
from helpers import left_out

ARGS = (True, 0.5, 100, 10.0, 0.01)


def sketch(types, count_limit, *batches):
    (out,) = ColumnSketches(types, count_limit)(iter(batches))
    assert out.schema.names == ["part", "sketch"]
    return out.column(1)[0].as_py()


def normal(totals):
    """Totals with each column's pairs in one order (the sketches keep none)."""
    return [(r, None if c is None else sorted(c, key=repr)) for r, c in totals]


def batch(**columns):
    return pa.RecordBatch.from_arrays(list(columns.values()), names=list(columns))


# --- against Spark's own aggregates ------------------------------------------------------

def wide_frame(spark, n=60000):
    rng = np.random.default_rng(5)
    d = rng.standard_t(2, n)
    d[::7], d[::11], d[::13], d[::29] = np.nan, -0.0, 0.0, np.inf
    f = rng.normal(0, 1, n).astype(np.float32)
    f[::17] = np.nan
    pdf = pd.DataFrame({
        "b": rng.integers(-128, 127, n), "s": rng.integers(-3000, 3000, n), "i": rng.integers(-2 ** 31, 2 ** 31 - 1, n),
        "i5": rng.integers(0, 5, n), "l": rng.integers(-2 ** 62, 2 ** 62, n), "l300": rng.integers(0, 300, n) * 2 ** 40,
        "f": f, "d": d, "d2": np.round(rng.normal(0, 1, n), 1), "one": 7.5,
        "t": ["é%d" % v for v in rng.integers(0, 3000, n)],
        "tl": ["x" * int(v % 70) + str(v) for v in rng.integers(0, 50000, n)],
        "t8": np.array(["", "a", "ü", "日本", "a b", "x" * 40, "q", "z"])[rng.integers(0, 8, n)],
        "bo": rng.integers(0, 2, n).astype(bool), "day": rng.integers(0, 40, n),
    })
    frame = spark.createDataFrame(pdf).selectExpr(
        "cast(b as byte) b", "cast(s as short) s", "cast(i as int) i",
        "case when i5 = 1 then null else cast(i5 as int) end i5", "l", "l300", "cast(f as float) f", "d", "d2",
        "one", "t", "tl", "case when i5 = 2 then null else t8 end t8", "bo",
        "date_add(date'2020-01-01', cast(day as int)) day", "cast(d2 as decimal(6, 1)) dec")
    # Partitioned by a column: a round-robin repartition deals the rows out by
    # the columns each query reads, and approximate percentiles follow the
    # partitions' rows, so no two query shapes need agree on them.
    return frame.repartition(5, "i")


def test_pipeline_statistics_equal_sparks_own_on_every_type(spark):
    from pyspark.sql import functions as F
    from zerin_halvo_utils.drift.batch.constraints import learner as L
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    frame = wide_frame(spark)
    features = frame.columns
    categorical = ["t", "tl", "t8", "bo", "i5", "day"]
    lr = L.DataConstraintLearner(frame, features, categorical, lambda *a, **k: None)
    with left_out("d", "d2", "dec", "f", "t", "tl"):
        s = lr.learn_constraints_v2(*ARGS)
    # every distinct count is Spark's approx_count_distinct (at least 1), of
    # the frame as the learner reads it (a FloatType column as the numbers
    # its floats write)
    read = lr.training_data.select(*features)
    theirs = read.select(*[F.approx_count_distinct(c) for c in features]).collect()[0]
    assert {c: s.columns[c].approx_count_distinct for c in features} == \
        {c: max(1, v) for c, v in zip(features, theirs)}
    # ... and the typing, value counts and skip rules are those of the column
    # statistics' own queries
    own = DataConstraintSet()
    L.ColStatsComputer(own, read, lr.summary_df, lr.feature_columns, lr.categorical_columns, lambda *a, **k: None) \
        .compute_stats(read.count(), *ARGS[1:])
    assert [c.to_json() for c in s.columns.values()] == [c.to_json() for c in own.columns.values()]
    for name, column in own.columns.items():
        if getattr(column, "value_counts", None) is not None:
            pd.testing.assert_series_equal(s.columns[name].value_counts, column.value_counts, check_index_type=True)
    assert any(getattr(c, "value_counts", None) is not None for c in s.columns.values())
    # the summary, from a percentile query per few columns, is Spark's own
    pd.testing.assert_frame_equal(lr.summary_df, lr._DataConstraintLearner__compute_summary_df(0.01),
                                  check_exact=True)


def test_counts_beyond_the_sketches_limit_come_from_sparks_grouped_query(spark):
    # A partition's sketch counts at most 2**15 distinct values of a column;
    # categorical columns allowed more (max_distinct_categories) and holding
    # more get their counts from Spark's grouped query, the same series.
    from zerin_halvo_utils.drift.batch.constraints import learner as L
    from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
    from zerin_halvo_utils.drift.batch.util.constants import ColumnType
    n = 50000
    frame = spark.range(n).selectExpr("cast(id % 35000 as string) a", "cast(id % 34000 as string) b",
                                      "cast(id % 3 as int) k")
    args = (False, 0.9, 40000, 10.0, 0.01)
    s = L.DataConstraintLearner(frame, ["a", "b", "k"], ["a", "b", "k"], lambda *a, **k: None).learn_constraints_v2(*args)
    for name in ("a", "b", "k"):
        own = DataColumn(name, ColumnType.CATEGORICAL)
        own.compute_stats(frame, n, 30)
        pd.testing.assert_series_equal(s.columns[name].value_counts, own.value_counts, check_index_type=True)


# --- the sketches themselves ----------------------------------------------------------------

def test_sketches_add_up_to_the_sketch_of_all_rows():
    rng = np.random.default_rng(2)
    x = rng.integers(0, 50, 3000)
    t = np.array(["u", "v", "w", None], dtype=object)[rng.integers(0, 4, 3000)]
    d = rng.normal(0, 1, 3000)
    whole = batch(x=pa.array(x, pa.int32()), t=pa.array(t, pa.string()), d=pa.array(d))
    types = ["integer", "string", "double"]
    one = add_up_sketches([sketch(types, 100, whole)], types, 100)
    parts = [sketch(types, 100, whole.slice(a, 700)) for a in range(0, 3000, 700)]
    parts.append(sketch(types, 100))  # a partition without rows
    added = add_up_sketches([bytearray(p) for p in parts], types, 100)
    assert normal(added) == normal(one) == normal(add_up_sketches(list(reversed(parts)), types, 100))
    assert [len(r) for r, _ in added] == [512] * 3
    (_, xs), (_, ts), (_, ds) = added
    assert dict(xs) == dict(zip(*np.unique(x, return_counts=True))) and all(type(v) is int for v, _ in xs)
    assert dict(ts) == {k: int((t == k).sum()) for k in ("u", "v", "w")}  # no null category
    assert ds is None  # more distinct values than the limit


@pytest.mark.parametrize("values, arrow_type, spark_type, counts", [
    ([1.5, -0.0, 0.0, float("nan"), None, 1.5], pa.float64(), "double", {1.5: 2, 0.0: 2}),
    ([0.1, -0.0, None], pa.float32(), "float", {float(np.float32(0.1)): 1, 0.0: 1}),
    ([True, False, True, None], pa.bool_(), "boolean", {True: 2, False: 1}),
    ([-128, 127, -128], pa.int8(), "byte", {-128: 2, 127: 1}),
    ([-2 ** 63, 2 ** 63 - 1], pa.int64(), "long", {-2 ** 63: 1, 2 ** 63 - 1: 1}),
    (["é", "é", "", None], pa.large_string(), "string", {"é": 2, "": 1}),
])
def test_value_counts_as_spark_groups_them(values, arrow_type, spark_type, counts):
    ((registers, pairs),) = add_up_sketches([sketch([spark_type], 10, batch(x=pa.array(values, arrow_type)))],
                                            [spark_type], 10)
    assert dict(pairs) == counts
    assert [type(v) for v, _ in pairs] == [type(v) for v in counts]
    assert any(registers)


def test_a_column_of_another_arrow_type_is_left_unread():
    ((registers, pairs),) = add_up_sketches([sketch(["long"], 10, batch(x=pa.array([1, 2], pa.int32())))],
                                            ["long"], 10)
    assert registers is None and pairs is None


def test_sketches_travel_pickled():
    made = pickle.loads(pickle.dumps(ColumnSketches(["string"], 5)))
    (out,) = made(iter([batch(x=pa.array(["a"]))]))
    assert add_up_sketches([out.column(1)[0].as_py()], ["string"], 5)[0][1] == [("a", 1)]


@pytest.mark.parametrize("args, error, text", [
    ((["text"], 5), ValueError, "'types' must name Spark types"),
    (([3], 5), ValueError, "'types' must name Spark types"),
    ((["long"], True), TypeError, "'count_limit' must be an int, not bool"),
    ((["long"], 2.0), TypeError, "not float"),
    ((["long"], -1), ValueError, "'count_limit' must be between 0 and 1048576"),
    ((["long"], 2 ** 70), ValueError, "between 0 and"),
    # a number past the digits Python writes is shown shortened
    ((["long"], -10 ** 5000), ValueError, "between 0 and 1048576, not -10000000…00000000 \\(5001 digits\\)$"),
    (([7 * 10 ** 5000], 5), ValueError, "'types' must name Spark types .* not 70000000…00000000 \\(5001 digits\\)$"),
    ((5, 1), TypeError, "types"),
])
def test_arguments_are_refused_by_name(args, error, text):
    with pytest.raises(error, match=text):
        ColumnSketches(*args)
    with pytest.raises(error, match=text):
        add_up_sketches([], *args)


def test_types_given_as_any_iterable_are_taken_once():
    for given in (iter(["long", "string"]), (t for t in ["long", "string"]), ("long", "string")):
        made = ColumnSketches(given, 5)
        assert made.types == ["long", "string"]
        (out,) = made(iter([batch(x=pa.array([4, 4]), t=pa.array(["a", None]))]))
        pairs = [c for _, c in add_up_sketches([out.column(1)[0].as_py()], made.types, 5)]
        assert pairs == [[(4, 2)], [("a", 1)]]
    for args in (("long", 5), (b"long", 5)):
        with pytest.raises(TypeError, match="'types' must be a list of Spark type names, not"):
            ColumnSketches(*args)
        with pytest.raises(TypeError, match="'types' must be a list of Spark type names, not"):
            add_up_sketches([], *args)


@pytest.mark.parametrize("spark_type, values, value", [("long", [7], 7), ("string", ["é"], "é")])
def test_value_counts_add_up_past_64_bits(spark_type, values, value, leb128):
    one = sketch([spark_type], 5, batch(x=pa.array(values)))
    assert one.endswith(b"\x01")  # the rows of the one value, last
    parts = {rows: one[:-1] + leb128(rows) for rows in (2 ** 63, 2 ** 64 - 1)}
    for payloads, total in [([parts[2 ** 63]] * 2, 2 ** 64),
                            ([parts[2 ** 64 - 1]] * 3 + [one], 3 * (2 ** 64 - 1) + 1),
                            ([parts[2 ** 64 - 1], one], 2 ** 64)]:
        ((registers, pairs),) = add_up_sketches(payloads, [spark_type], 5)
        assert pairs == [(value, total)]
        assert registers == add_up_sketches([one], [spark_type], 5)[0][0]


def test_batches_that_do_not_fit_are_refused():
    with pytest.raises(TypeError, match="batches: item 0 must be a pyarrow.RecordBatch"):
        ColumnSketches(["long"], 1)(iter([{"x": [1]}]))
    # One Spark type per column: a batch of another width is refused naming 'types'.
    two = batch(x=pa.array([1]), y=pa.array([2]))
    for types, width in [(["long"], 1), ([], 0), (["long", "long", "long"], 3)]:
        with pytest.raises(ValueError, match=r"^batches: item 1 has 2 columns, but 'types' names the "
                                             r"Spark types of %d \(one per column" % width):
            ColumnSketches(types, 1)(iter([batch(**{"c%d" % i: pa.array([1]) for i in range(width)}), two]))
    (out,) = ColumnSketches([], 1)(iter([]))  # no columns, no batches: an empty sketch
    assert add_up_sketches([out.column(1)[0].as_py()], [], 1) == []
    with pytest.raises(TypeError, match="batches must be an iterable"):
        ColumnSketches(["long"], 1)(5)


def test_sketches_that_are_cut_or_wrong_are_refused_by_name():
    types = ["string", "double"]
    good = sketch(types, 4, batch(t=pa.array(["a", "bb", None]), d=pa.array([1.0, 2.0, 2.0])))
    for end in range(len(good)):
        with pytest.raises(ValueError, match="'payloads' item 1 are no valid column sketch"):
            add_up_sketches([good, good[:end]], types, 4)
    for at in range(len(good)):
        for flip in (0x01, 0x80, 0xFF):
            bad = bytearray(good)
            bad[at] ^= flip
            try:
                add_up_sketches([bytes(bad)], types, 4)
            except ValueError:
                pass
    for payload, text in [
        (good + b"\0", "bytes after the last column"),
        (b"ZHCS\x02" + good[5:], "a version other than 1"),
        (b"PK" + good, "no ZHCS magic"),
        (good[:5] + b"\x03" + good[6:], "it sketches 3 columns, but 'types' names the Spark types of 2"),
    ]:
        with pytest.raises(ValueError, match=text):
            add_up_sketches([payload], types, 4)
    with pytest.raises(ValueError, match="'payloads' item 0 .* it sketches 2 columns, but 'types' names the Spark "
                                         "types of 0"):
        add_up_sketches([good], [], 4)
    with pytest.raises(ValueError, match="a column of another type"):
        add_up_sketches([good], ["string", "float"], 4)
    with pytest.raises(ValueError, match="more values than the limit"):
        add_up_sketches([good], types, 1)
    with pytest.raises(TypeError, match="'payloads' item 0 must be bytes"):
        add_up_sketches(["ZHCS"], types, 4)


def test_odd_column_names_reach_every_statistic(spark):
    # Names with backquotes, quotes, braces, dots and spaces go into the
    # statistics' query texts.
    from zerin_halvo_utils.drift.batch.constraints import learner as L
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    rng = np.random.default_rng(8)
    names = ["we`i'rd", "{x}", "a.b", "sp ace", "d{0}"]
    pdf = pd.DataFrame({names[0]: rng.normal(0, 1, 500), names[1]: rng.integers(0, 4, 500),
                        names[2]: rng.choice(["p", "q"], 500), names[3]: rng.exponential(2, 500),
                        names[4]: rng.normal(5, 1, 500).astype(str)})
    frame = spark.createDataFrame(pdf).selectExpr(
        "`we``i'rd`", "`{x}`", "`a.b`", "`sp ace`", "cast(`d{0}` as date) `d{0}`")
    lr = L.DataConstraintLearner(frame, names, [names[2], names[4]], lambda *a, **k: None)
    with left_out("d{0}"):  # no text is a date
        s = lr.learn_constraints_v2(*ARGS)
    own = DataConstraintSet()
    L.ColStatsComputer(own, frame, lr.summary_df, lr.feature_columns, lr.categorical_columns,
                       lambda *a, **k: None).compute_stats(frame.count(), *ARGS[1:])
    assert [c.to_json() for c in s.columns.values()] == [c.to_json() for c in own.columns.values()]
    fresh = L.DataConstraintLearner(frame, names, [names[2], names[4]], lambda *a, **k: None)
    pd.testing.assert_frame_equal(lr.summary_df, fresh._DataConstraintLearner__compute_summary_df(0.01),
                                  check_exact=True)


def test_with_arrow_conversion_the_counts_are_each_columns_own_query(spark):
    # Spark's pandas conversion through Arrow gives its own series; the
    # sketches then count nothing and every column keeps its own query.
    from zerin_halvo_utils.drift.batch.constraints import learner as L
    from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
    from zerin_halvo_utils.drift.batch.util.constants import ColumnType
    rows = [("a", 1, 0.5), ("b", 2, 1.5), ("a", None, 2.5), (None, 2, 0.5)] * 50
    frame = spark.createDataFrame(rows, "c string, k int, x double")
    spark.conf.set("spark.sql.execution.arrow.pyspark.enabled", "true")
    try:
        s = L.DataConstraintLearner(frame, ["c", "k", "x"], ["c", "k"], lambda *a, **k: None) \
            .learn_constraints_v2(*ARGS)
        for name in ("c", "k"):
            own = DataColumn(name, ColumnType.CATEGORICAL)
            own.compute_stats(frame, 200, 30)
            pd.testing.assert_series_equal(s.columns[name].value_counts, own.value_counts, check_index_type=True)
    finally:
        spark.conf.unset("spark.sql.execution.arrow.pyspark.enabled")
