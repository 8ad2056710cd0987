"""The batch constraint learner: front end, summary statistics, column typing,
bucket columns, the one-pass and the constraint-by-constraint pipelines, and
the mended failures (second call, empty input, clashing column names)."""
import json
import logging
import types
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints import learner as L
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.util.constants import ColumnType, ConstraintKind
from zerin_halvo_utils.drift.batch.util.constraint_utils import get_constraint_id
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import left_out, run_python

CAT, DISC, CONT = ColumnType.CATEGORICAL, ColumnType.NUMERIC_DISCRETE, ColumnType.NUMERIC_CONTINUOUS
LOGGER = "zerin_halvo_utils.drift.batch.constraints.learner"
SALLOW, ROST = "categorical_distribution_constraint", "numeric_range_constraint"
LORV, MIRR = "catnum_range_constraint", "catcat_distribution_constraint"

FEATURES = ["size", "price", "id", "flat", "colour"]
CATEGORICALS = ["colour", "id"]
# The frame's columns the learner leaves out, each with a warning: "flat" is
# mostly zero (sparse), "id" holds a value per row.
LEFT_OUT = ("flat", "id")
# enable_two_col_learner, categorical_unique_threshold, max_distinct_categories,
# max_ranges_modifier, tail_discard_threshold
ARGS = (True, 0.5, 100, 10.0, 0.01)


class Untouchable:
    """A training frame that fails the test as soon as anything reads it."""

    def __getattr__(self, name):
        raise AssertionError("the training frame was used: " + name)


def recorder():
    calls = []

    def callback(*args, **kwargs):
        assert len(args) + len(kwargs) == 1 and set(kwargs) <= {"status"}
        calls.append(("kw", kwargs["status"]) if kwargs else ("pos", args[0]))

    callback.calls = calls
    return callback


def training_pdf(n=1000):
    """Every column type: a categorical colour tied to a discrete size (so
    some combinations never occur), a continuous price, a unique id (skipped:
    too many values) and a continuous column that is mostly zero (sparse)."""
    rng = np.random.default_rng(7)
    size = rng.integers(0, 5, n)
    colour = np.where(size <= 2, "red", "blue").astype(object)
    colour[:10] = "green"
    size[:10] = 0
    flat = np.zeros(n)
    flat[:200] = rng.normal(5, 1, 200)
    return pd.DataFrame({"size": size, "price": rng.normal(100, 10, n) + size,
                         "id": ["id%d" % i for i in range(n)], "flat": flat, "colour": colour})


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(training_pdf())


def kinds(constraint_set):
    return [(c.name.value, c.columns) for c in constraint_set.constraints.values()]


def info_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.INFO]


# --- module and construction ----------------------------------------------------

def test_module_contents_and_import_without_spark():
    assert [c.__name__ for c in L.DataConstraintLearner.__subclasses__()] == [
        "ColStatsComputer", "SingleColCtrLearner", "TwoColCtrLearner", "ConstraintLearner"]
    assert L.ConstraintLearner.__doc__.startswith("Class to learn column constraints from training data\n")
    for cls, private in [(L.DataConstraintLearner, "_DataConstraintLearner__compute_summary_df"),
                         (L.ColStatsComputer, "_ColStatsComputer__validate_params"),
                         (L.ConstraintLearner, "_ConstraintLearner__add_constraints_to_set")]:
        assert private in vars(cls)
    assert L.logger.name == LOGGER
    code = ("import sys; sys.modules['pyspark'] = None\n"
            "import zerin_halvo_utils.drift.batch.constraints.learner as m\n"
            "assert not any(k.startswith('pyspark') and v is not None for k, v in sys.modules.items())")
    run_python(code, 300, check=True)


def test_constructor_sorts_and_derives_numerical_columns(caplog):
    caplog.set_level(logging.INFO, LOGGER)
    features, cats = ["b", "a", "c"], ["c", "z"]
    lr = L.DataConstraintLearner(Untouchable(), features, cats, None)
    assert (lr.feature_columns, lr.categorical_columns, lr.numerical_columns) == (
        ["a", "b", "c"], ["c", "z"], ["a", "b"])
    assert lr.feature_columns is not features and features == ["b", "a", "c"]
    assert info_lines(caplog) == ["******** Numerical Columns [2]: ['a', 'b'] ********"]


@pytest.mark.parametrize("cls, extra", [
    (L.DataConstraintLearner, ()),
    (L.ConstraintLearner, ("set",)),
    (L.SingleColCtrLearner, ("set",)),
    (L.TwoColCtrLearner, ("set",)),
    (L.ColStatsComputer, ("set", None)),
])
def test_declared_list_arguments(cls, extra):
    def make(features, cats):
        if cls is L.DataConstraintLearner:
            return cls(None, features, cats, None)
        if cls is L.ColStatsComputer:
            return cls(extra[0], None, extra[1], features, cats, None)
        return cls(extra[0], None, features, cats, None)

    with pytest.raises(TypeError, match="feature_columns"):
        make(("a",), [])
    with pytest.raises(TypeError, match="categorical_columns"):
        make([], "a")
    if cls is L.DataConstraintLearner:
        with pytest.raises(TypeError):  # a missing value fails when sorted
            make(None, [])
    else:
        assert make(None, None).feature_columns is None


# --- summary statistics ------------------------------------------------------------

def test_summary_frame_rows_and_derived_statistics(spark):
    pdf = pd.DataFrame({"summary": np.arange(1000.0) % 101, "const": 3.0,
                        "iqr0": np.r_[np.zeros(900), np.arange(1.0, 101.0)], "txt": "x"})
    lr = L.DataConstraintLearner(spark.createDataFrame(pdf), ["summary", "const", "iqr0", "txt"],
                                 ["txt"], None)
    df = lr._DataConstraintLearner__compute_summary_df(0.01)
    assert list(df.columns) == ["const", "iqr0", "summary"] and df.index.name == "summary"
    assert list(df.index) == ["count", "mean", "stddev", "min", "25%", "50%", "75%", "max",
                              "1%", "99%", "width", "iqr", "bin_width", "bins", "expected"]
    assert (df.dtypes == float).all()
    s = df["summary"]
    assert (s["count"], s["min"], s["max"]) == (1000.0, 0.0, 100.0)
    assert s["width"] == 100.0 and s["iqr"] == s["75%"] - s["25%"]
    assert s["bin_width"] == 2 * s["iqr"] / np.power(1000.0, 1 / 3) / 3
    assert s["bins"] == s["width"] / s["bin_width"]
    assert s["expected"] == np.round(1000.0 / (10 * s["bins"]))
    assert df["const"][["width", "iqr", "bin_width"]].tolist() == [0.0, 0.0, 0.0]
    assert np.isnan(df["const"]["bins"]) and np.isnan(df["const"]["expected"])
    assert df["iqr0"]["bins"] == np.inf and df["iqr0"]["expected"] == 0.0


def test_summary_without_numerical_columns_runs_nothing():
    lr = L.DataConstraintLearner(Untouchable(), ["a"], ["a"], None)
    df = lr._DataConstraintLearner__compute_summary_df()
    assert isinstance(df, pd.DataFrame) and df.empty
    with pytest.raises(TypeError):
        lr._DataConstraintLearner__compute_summary_df(None)


# --- column statistics and typing --------------------------------------------------------

def col_stats(spark, pdf, features, cats, total=None, cut=0.5, mdc=1000, null_columns=()):
    from pyspark.sql import functions as F
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    frame = spark.createDataFrame(pdf)
    for name in null_columns:
        frame = frame.withColumn(name, F.lit(None).cast("string"))
    lr = L.DataConstraintLearner(frame, features, cats, None)
    summary = lr._DataConstraintLearner__compute_summary_df(0.01)
    s, cb = DataConstraintSet(), recorder()
    L.ColStatsComputer(s, frame, summary, lr.feature_columns, lr.categorical_columns, cb) \
        .compute_stats(total or len(pdf), cut, mdc, 10.0, 0.01)
    return s, cb.calls


def test_discrete_limit_follows_the_approximate_count(spark):
    # 1000 rows: discrete up to 5 x round(log2(1000)) = 50 approximate values.
    pdf = pd.DataFrame({"k%d_%d" % (k, o): (np.arange(1000) % k) * 7919 + o
                        for k in range(46, 56) for o in range(3)})
    s, _ = col_stats(spark, pdf, list(pdf.columns), [])
    counts = {c.approx_count_distinct for c in s.columns.values()}
    assert 50 in counts and max(counts) > 50
    for c in s.columns.values():
        assert c.dtype == (DISC if c.approx_count_distinct <= 50 else CONT), c.name
        assert c.summary is not None


def test_skip_rules_reasons_and_callback(spark):
    n = 1000
    pdf = pd.DataFrame({
        "half": (np.arange(n) % 500) + 3000,       # 500 approximate values: kept at 0.5
        "many": ["v%d" % (i % 700) for i in range(n)],  # above the uniqueness threshold
        "five": np.arange(n) % 5,                  # exactly the distinct limit below
        "six": ["s%d" % (i % 6) for i in range(n)],
        "num": np.arange(n) % 3,                   # listed categorical: no summary
    })
    names = list(pdf.columns) + ["nulls"]
    s, calls = col_stats(spark, pdf, names, ["many", "six", "num", "nulls"], mdc=5,
                         null_columns=["nulls"])
    c = s.columns
    assert list(c) == sorted(names)
    assert c["half"].approx_count_distinct == 500 and c["half"].dtype == CONT
    assert not c["half"].skip_learning
    assert c["num"].dtype == CAT and c["num"].summary is None
    assert c["five"].dtype == DISC and not c["five"].skip_learning
    assert c["six"].skip_learning and c["six"].skip_learning_reason == (
        "The number of unique values[6] is too high. Try to reduce the number of unique "
        "values in the column or increase the max_distinct_categories [5].")
    # both tests fail: only the uniqueness reason is recorded
    assert c["many"].skip_learning_reason.startswith(
        "The number of unique values[%d] is too high for total count [1000]. Try to reduce "
        % c["many"].approx_count_distinct)
    assert c["many"].skip_learning_reason.endswith("categorical_unique_threshold [0.5].")
    assert c["many"].count == 1000 and not hasattr(c["many"], "value_counts")
    # a categorical column of nulls alone is skipped (an empty table would flag every row)
    assert c["nulls"].approx_count_distinct == 1 and c["nulls"].skip_learning
    assert c["nulls"].skip_learning_reason.startswith("Every value of the column is missing")
    assert calls == [("pos", "Computing stats for column: " + name) for name in sorted(names)] \
        + [("kw", "Data Drift: Column Stats calculated.")]


def test_single_feature_column(spark):
    s, calls = col_stats(spark, pd.DataFrame({"a": ["x", "y", "x"]}), ["a"], ["a"], cut=0.9)
    assert s.columns["a"].approx_count_distinct == 2
    assert s.columns["a"].value_counts.to_dict() == {"x": 2, "y": 1}


@pytest.mark.parametrize("cut, mdc, message", [
    (0.0, 10, "categorical_unique_threshold must be between 0 and 1"),
    (1.0, 10, "categorical_unique_threshold must be between 0 and 1"),
    (0.5, 0, "max_distinct_categories must be greater than 0"),
])
def test_invalid_thresholds(spark, cut, mdc, message):
    pdf = pd.DataFrame({"a": np.arange(100.0), "b": ["x"] * 100})
    s, calls = col_stats(spark, pdf, ["a"], [], cut=cut, mdc=mdc)  # continuous only: no check
    assert list(s.columns) == ["a"]
    with pytest.raises(ValueError, match=message):
        col_stats(spark, pdf, ["a", "b"], ["b"], cut=cut, mdc=mdc)


def test_column_statistics_refuse_empty_input():
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    empty = L.ColStatsComputer(DataConstraintSet(), Untouchable(), None, [], [], None)
    with pytest.raises(ValueError, match="feature_columns"):
        empty.compute_stats(10, 0.5, 10, 1.0, 0.01)
    rows = L.ColStatsComputer(DataConstraintSet(), Untouchable(), None, ["a"], [], None)
    with pytest.raises(ValueError, match="no rows"):
        rows.compute_stats(0, 0.5, 10, 1.0, 0.01)
    with pytest.raises(TypeError):
        rows.compute_stats(10, [0.5], 10, 1.0, 0.01)


def catcat_learning(total_rows):
    from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
    return CatCatDistributionConstraint().learn_constraints(
        source_column=DataColumn("a", CAT), target_column=DataColumn("b", CAT),
        training_data=Untouchable(), total_rows=total_rows)


def column_statistics(total_rows):
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    return L.ColStatsComputer(DataConstraintSet(), Untouchable(), None, ["a"], [], None) \
        .compute_stats(total_rows, 0.5, 10, 1.0, 0.01)


# Refused before anything is read or set; the message names the argument.
@pytest.mark.parametrize("call, value", [
    (catcat_learning, None), (catcat_learning, "10"), (catcat_learning, [10]),
    (column_statistics, None), (column_statistics, "10"),
])
def test_row_count_that_is_no_number_is_refused(call, value):
    with pytest.raises(TypeError, match="'total_rows' must be a number"):
        call(value)


# --- the one-pass pipeline ------------------------------------------------------------------

COLUMN_REPORTS = [("pos", "Computing stats for column: " + c)
                  for c in ["colour", "flat", "id", "price", "size"]] + [
    ("kw", "Data Drift: Column Stats calculated.")]


def test_one_pass_pipeline(frame, caplog):
    caplog.set_level(logging.INFO, LOGGER)
    cb = recorder()
    lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, cb)
    overrides = [{"columns": ["colour"], "constraint_kind": "single_column",
                  "learn_distribution_constraint": False}]
    with left_out(*LEFT_OUT):
        s = lr.learn_constraints_v2(*ARGS, user_overrides=overrides)
    assert s is lr.constraint_set and s.summary_stats is lr.summary_df
    assert cb.calls == [("kw", "Data Drift: Summary Stats Calculated")] + COLUMN_REPORTS

    cols = s.columns
    assert [(c.name, c.dtype, c.skip_learning, c.sparse) for c in cols.values()] == [
        ("colour", CAT, False, False), ("flat", CONT, True, True), ("id", CAT, True, False),
        ("price", CONT, False, False), ("size", DISC, False, False)]
    assert cols["flat"].skip_learning_reason == "Sparse data. 25th and 75th percentiles are same."

    # categorical distributions first, then numeric ranges, then the two-column kinds;
    # the overrides are recorded but change nothing here
    got = kinds(s)
    assert got[:3] == [(SALLOW, ["colour"]), (SALLOW, ["size"]), (ROST, ["price"])]
    assert sorted(map(str, got[3:5])) == sorted(map(str, [(LORV, ["colour", "price"]),
                                                           (LORV, ["size", "price"])]))
    assert got[5:] == [(MIRR, ["colour", "size"])]
    assert s.user_inputs == dict(zip(
        ["enable_two_col_learner", "categorical_unique_threshold", "max_distinct_categories",
         "max_ranges_modifier", "tail_discard_threshold", "user_overrides"], ARGS + (overrides,)))
    assert s.user_inputs["user_overrides"] is overrides

    # the bucket column, its indices and the range counts built from them
    assert lr.training_data.columns == list(training_pdf().columns) + ["price_buckets"]
    splits = cols["price"].splits
    rows = lr.training_data.select("price", "price_buckets").collect()
    for value, index in rows:
        i = int(index)
        assert splits[i] <= value and (value < splits[i + 1] or i == len(splits) - 2)
    price_range = next(c for c in s.constraints.values() if c.columns == ["price"])
    ranges = price_range.content["ranges"]
    assert sum(ranges.values()) == 1000 and set(ranges) <= set(splits[:-1])

    lines = info_lines(caplog)
    for expected in ["[SPARK-OP] Counting rows in training data.", "[SPARK-OP] 1000 rows in training data.",
                     "Bucket Columns: ['price_buckets']", "Categorical Columns identified: ['colour', 'size']",
                     "Numerical Columns identified: ['price']",
                     "Combinations identified: {'colour': ['blue', 'red'], 'size': [0, 1, 2, 3, 4]}",
                     "******** CatCat Distribution Columns [1]: [('colour', 'size')] ********",
                     " - Added column price buckets transformation."]:
        assert expected in lines
    order = [next(i for i, line in enumerate(lines) if line.startswith(p)) for p in [
        "[SPARK-OP] Counting", "Computing column statistics: Start", "Adding bucketed",
        "Learning constraints: Start", "Calling partition function", "Complete!!!",
        "Learning constraints: Complete"]]
    assert order == sorted(order)


def test_bucket_columns_of_several_columns_are_those_of_sparks_own_bucketizer(spark):
    # The splits reach the JVM in one array each; the bucket columns must be
    # those the wrapper's own parameter hand-over gives, for every column.
    from pyspark.ml.feature import Bucketizer
    rng = np.random.default_rng(3)
    pdf = pd.DataFrame({"a": rng.normal(0, 1, 2000), "b": rng.exponential(3, 2000),
                        "c": rng.integers(0, 10 ** 6, 2000), "k": rng.choice(["x", "y"], 2000)})
    pdf.loc[::50, "a"] = np.nan
    lr = L.DataConstraintLearner(spark.createDataFrame(pdf), ["a", "b", "c", "k"], ["k"], recorder())
    with left_out("a"):  # its statistics are NaN
        s = lr.learn_constraints_v2(*ARGS)
    learned = [n for n in ("a", "b", "c") if not s.columns[n].skip_learning and not s.columns[n].sparse]
    assert len(learned) >= 2
    own = Bucketizer(splitsArray=[s.columns[n].splits for n in learned], inputCols=learned,
                     outputCols=["own_" + n for n in learned], handleInvalid="keep")
    rows = own.transform(lr.training_data).collect()
    for n in learned:
        assert [r[n + "_buckets"] for r in rows] == [r["own_" + n] for r in rows]


def test_one_pass_without_two_column_learning(frame, caplog):
    caplog.set_level(logging.INFO, LOGGER)
    with left_out(*LEFT_OUT):
        s = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder()).learn_constraints_v2(
            0, 0.5, 100, 10.0, 0.01)
    assert kinds(s) == [(SALLOW, ["colour"]), (SALLOW, ["size"]), (ROST, ["price"])]
    lines = info_lines(caplog)
    assert "Combinations identified: {}" in lines and "Combinations identified: []" in lines
    assert not any(line.startswith("******** CatCat") for line in lines)


# --- the constraint-by-constraint pipeline -------------------------------------------------

def test_constraint_by_constraint_pipeline_applies_overrides(frame, caplog):
    caplog.set_level(logging.INFO, LOGGER)
    cb = recorder()
    lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, cb)
    overrides = [{"columns": ["size"], "constraint_kind": "single_column",
                  "learn_distribution_constraint": False},
                 {"columns": ["colour", "price"], "constraint_kind": "two_column",
                  "learn_range_constraint": False}]
    with left_out(*LEFT_OUT):
        s = lr.learn_constraints(*ARGS, user_overrides=overrides)
    assert kinds(s) == [(SALLOW, ["colour"]), (ROST, ["price"]), (LORV, ["size", "price"]),
                        (MIRR, ["colour", "size"])]
    assert cb.calls == [("kw", "Data Drift: Summary Stats Calculated")] + COLUMN_REPORTS + [
        ("kw", "Data Drift: (2/2) CategoricalDistributionConstraint columns processed"),
        ("kw", "Data Drift: (1/1) NumericRangeConstraint columns processed"),
        ("kw", "Data Drift: (2/2) CategoricalNumericRangeConstraint columns processed"),
        ("kw", "Data Drift: (1/1) CatCatDistributionConstraint columns processed")]
    lines = info_lines(caplog)
    timing = [line.rsplit(",", 1)[0] for line in lines if line.startswith("(")]
    assert timing == [
        "(#/total) : Column,Constraint", "(1/2) : colour," + SALLOW, "(2/2) : size," + SALLOW,
        "(#/total) : Column,Constraint", "(1/1) : price," + ROST,
        "(#/total) : SourceColumn,TargetColumn,Constraint",
        "(1/2) : colour,price," + LORV, "(2/2) : size,price," + LORV,
        "(#/total) : SourceColumn,TargetColumn,Constraint", "(1/1) : colour,size," + MIRR]
    assert not any(line.startswith(("Learning constraints", "Computing column", "Bucket Columns"))
                   for line in lines)
    assert s.user_inputs["user_overrides"] is overrides


def test_roads_agree_and_repeated_calls(frame):
    lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder())
    with left_out(*LEFT_OUT):
        first = lr.learn_constraints_v2(*ARGS)
    with left_out(*LEFT_OUT):
        again = lr.learn_constraints_v2(*ARGS)  # used to fail: the bucket column existed
    with left_out(*LEFT_OUT):
        by_one = lr.learn_constraints(*ARGS)
    assert lr.training_data.columns.count("price_buckets") == 1
    assert [c.to_json() for c in first.constraints.values()] == \
        [c.to_json() for c in again.constraints.values()]
    one_pass = {c.id: c.to_json() for c in first.constraints.values()}
    stepwise = {c.id: c.to_json() for c in by_one.constraints.values()}
    # Both roads count the same rows per category, per bucket and per pair;
    # on this frame (no missing values, whole-number and text categories) the
    # merged ranges and the rare combinations coincide as well.
    assert one_pass == stepwise
    # the shared default lists: one per pipeline, the same object on every call
    assert first.user_inputs["user_overrides"] is again.user_inputs["user_overrides"] == []
    assert by_one.user_inputs["user_overrides"] is not first.user_inputs["user_overrides"]


def test_float_column_histogram_covers_its_written_values(spark):
    # A FloatType column whose extremes, widened to doubles, lie outside the
    # numbers their shortest texts spell: "3.517821" < 3.5178210735321045 and
    # "0.10816327" > 0.1081632673740387.  The column is learned as the numbers
    # its floats write, and the histogram holds every value (the bucketing
    # once failed with "out of Bucketizer bounds").
    x = np.random.default_rng(5).uniform(0.2, 3.4, 1000).astype(np.float32)
    x[0], x[1] = np.float32("3.517821"), np.float32("0.10816327")
    assert float(str(x[0])) < float(x[0]) and float(str(x[1])) > float(x[1])
    data = spark.createDataFrame(pd.DataFrame({"x": x, "c": np.where(x > 2, "a", "b")}), "x float, c string")
    learned = {}
    for method in ["learn_constraints_v2", "learn_constraints"]:
        s = getattr(L.DataConstraintLearner(data, ["x", "c"], ["c"], recorder()), method)(*ARGS)
        col = s.columns["x"]
        low, high = float(str(x.min())), float(str(x.max()))
        assert (col.dtype, col.min, col.max) == (CONT, low, high), method
        assert col.splits[0] <= low and col.splits[-1] >= high
        (rng,) = [c for c in s.constraints.values() if c.name.value == ROST]
        assert sum(rng.content["ranges"].values()) == len(x), method  # every row in a bucket
        learned[method] = {c.id: c.to_json() for c in s.constraints.values()}
    assert learned["learn_constraints_v2"] == learned["learn_constraints"]


def test_one_pass_over_many_partitions_combines_sets_on_the_executors(frame):
    # 40 partitions: more partial sets than the driver takes, so they are
    # combined in a tree on the executors first.
    def learned(data):
        with left_out(*LEFT_OUT):
            s = L.DataConstraintLearner(data, FEATURES, CATEGORICALS, recorder()).learn_constraints_v2(*ARGS)
        return {c.id: c.to_json() for c in s.constraints.values()}

    assert learned(frame.repartition(40)) == learned(frame)


# --- mended failures and argument rules ------------------------------------------------------

@pytest.mark.parametrize("method", ["learn_constraints", "learn_constraints_v2"])
def test_empty_input_is_refused_clearly(spark, method):
    lr = L.DataConstraintLearner(Untouchable(), [], [], recorder())
    with pytest.raises(ValueError, match="feature_columns is empty"):
        getattr(lr, method)(*ARGS)
    with pytest.raises(TypeError):  # thresholds are converted before any work
        getattr(lr, method)(True, None, 100, 10.0, 0.01)
    empty = spark.createDataFrame([], "a double, b string")
    lr = L.DataConstraintLearner(empty, ["a", "b"], ["b"], recorder())
    with pytest.raises(ValueError, match="no rows"):
        getattr(lr, method)(*ARGS)
    assert list(lr.constraint_set.columns) == []


@pytest.mark.parametrize("method", ["learn_constraints", "learn_constraints_v2"])
def test_a_column_without_values_learns_nothing(spark, frame, caplog, method):
    # all null and all NaN: once typed discrete with an empty frequency table,
    # which flagged every payload row
    from pyspark.sql import functions as F
    caplog.set_level(logging.INFO, LOGGER)
    # a categorical column of nulls alone learned an empty table the same way
    missing = frame.withColumn("nulls", F.lit(None).cast("double")) \
        .withColumn("nans", F.lit(float("nan"))) \
        .withColumn("no_city", F.lit(None).cast("string"))
    with left_out(*LEFT_OUT, "nulls", "nans", "no_city"):
        s = getattr(L.DataConstraintLearner(missing, FEATURES + ["nulls", "nans", "no_city"],
                                            CATEGORICALS + ["no_city"], recorder()), method)(*ARGS)
    reason = "Every value of the column is missing (null or NaN): there is nothing to learn from it."
    for name in ["nulls", "nans", "no_city"]:
        column = s.columns[name].to_json()
        assert (column["skip_learning"], column["skip_learning_reason"]) == (True, reason)
        assert name + ": " + reason in info_lines(caplog)
    with left_out(*LEFT_OUT):
        plain = getattr(L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder()), method)(*ARGS)
    assert {i: c.to_json() for i, c in s.constraints.items()} == \
        {i: c.to_json() for i, c in plain.constraints.items()}


def test_callback_failures_pass_through(frame):
    # a callback that cannot take the reports is refused before any work
    for callback in [None, lambda *, status: None]:
        lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, callback)
        with pytest.raises(TypeError, match="callback"):
            lr.learn_constraints_v2(*ARGS)
        assert not hasattr(lr, "summary_df") and not hasattr(lr, "constraint_set")

    def failing(status):
        raise RuntimeError("stop at " + status)

    lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, failing)
    with pytest.raises(RuntimeError, match="stop at Data Drift: Summary Stats Calculated"):
        lr.learn_constraints_v2(*ARGS)
    assert isinstance(lr.summary_df, pd.DataFrame) and not hasattr(lr, "constraint_set")


def clash_frame(spark, with_aggregate_names):
    rng = np.random.default_rng(3)
    n = 1000
    grp = rng.integers(0, 3, n)
    pdf = pd.DataFrame({
        "summary": rng.normal(0, 1, n),                  # label column of Spark's summary
        "x": rng.normal(10, 2, n) + grp,
        "x_buckets": np.array(["lo", "mid", "hi"])[grp],  # the bucket column name of x
        "other": 1,                                       # not a feature
    })
    if with_aggregate_names:
        pdf["count"] = np.array(["a", "b", "c"])[grp]          # aggregate column of a count
        pdf["frequency"] = (grp + rng.integers(0, 2, n)) % 4  # renamed aggregate column
    return spark.createDataFrame(pdf)


def check_clash_learning(frame, features, cats, expected_types, expected):
    for method in ["learn_constraints_v2", "learn_constraints"]:
        lr = L.DataConstraintLearner(frame, features, cats, recorder())
        s = getattr(lr, method)(*ARGS)
        assert [c.dtype for c in s.columns.values()] == expected_types
        assert expected <= {(n, tuple(c)) for n, c in kinds(s)}, method
        for c in s.constraints.values():
            assert c.id == get_constraint_id(constraint_name=c.name, columns=c.columns)
            if c.kind == ConstraintKind.TWO_COLUMN:
                assert [c.source_column, c.target_column] == c.columns
                assert [c.content["source_column"], c.content["target_column"]] == c.columns
        assert lr.summary_df.columns.tolist() == [f for f in sorted(features) if f not in cats]


def test_feature_named_like_a_bucket_column_or_summary(spark):
    check_clash_learning(
        clash_frame(spark, False), ["summary", "x", "x_buckets"], ["x_buckets"], [CONT, CONT, CAT],
        {(SALLOW, ("x_buckets",)), (ROST, ("summary",)), (ROST, ("x",)),
         (LORV, ("x_buckets", "x")), (LORV, ("x_buckets", "summary"))})


def test_features_named_like_aggregate_columns(spark):
    check_clash_learning(
        clash_frame(spark, True), ["count", "frequency", "summary", "x", "x_buckets"],
        ["count", "x_buckets"], [CAT, DISC, CONT, CONT, CAT],
        {(SALLOW, ("count",)), (SALLOW, ("frequency",)), (SALLOW, ("x_buckets",)),
         (ROST, ("summary",)), (ROST, ("x",)), (LORV, ("x_buckets", "x")),
         (LORV, ("count", "summary"))})


def test_features_whose_names_spark_cannot_look_up_learn_as_under_plain_names(spark):
    # A dot reads as a struct's field and a backquote as quoting where Spark
    # looks a column up by name (its Bucketizer, the Arrow map): such features
    # learn under private names and come back under their own, with what the
    # same data learns under plain names.
    rng = np.random.default_rng(4)
    n = 2000
    grp = rng.integers(0, 3, n)
    pdf = pd.DataFrame({"ab": rng.normal(0, 1, n) + grp, "cd": np.array(["x", "y", "z"])[grp],
                        "k": rng.integers(0, 4, n), "ef": rng.exponential(2, n)})
    plain = spark.createDataFrame(pdf)
    odd = plain.toDF("a.b", "c.d", "k", "e`f")
    rename = {"ab": "a.b", "cd": "c.d", "ef": "e`f"}

    def learned(frame, features, cats, method):
        s = getattr(L.DataConstraintLearner(frame, features, cats, recorder()), method)(*ARGS)
        out = {}
        for c in s.constraints.values():
            assert c.id == get_constraint_id(constraint_name=c.name, columns=c.columns)
            content = json.loads(json.dumps(c.content, default=str))
            for key in ("source_column", "target_column"):
                if key in content:
                    content[key] = rename.get(content[key], content[key])
            out[(c.name.value, tuple(rename.get(x, x) for x in c.columns))] = content
        return out

    for method in ["learn_constraints_v2", "learn_constraints"]:
        want = learned(plain, ["ab", "cd", "k", "ef"], ["cd"], method)
        got = learned(odd, ["a.b", "c.d", "k", "e`f"], ["c.d"], method)
        assert got == want and (LORV, ("c.d", "a.b")) in {(n, c) for n, c in got}, method


# --- the two stepwise learners without Spark --------------------------------------------------

def stepwise_set(plan):
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    s = DataConstraintSet()
    for name, dtype, acd, skip, sparse in plan:
        c = DataColumn(name, dtype)
        c.approx_count_distinct, c.skip_learning, c.sparse = acd, skip, sparse
        s.add_cl(c)
    return s


def deny_all(names, kind):
    return [{"columns": list(n) if isinstance(n, tuple) else [n], "constraint_kind": kind,
             "learn_distribution_constraint": False, "learn_range_constraint": False}
            for n in names]


def test_two_column_pairs_filter_and_reports(caplog):
    caplog.set_level(logging.INFO, LOGGER)
    plan = [("b", CAT, 10, False, False), ("a", DISC, 20, False, False),
            ("s", CAT, 2, True, False), ("w", CONT, 0, False, True)] + \
        [("y%d" % i, CONT, 100, False, False) for i in range(5)]
    s = stepwise_set(plan)
    pairs = [(c, "y%d" % i) for c in "ab" for i in range(5)] + [("a", "b")]
    for limit, kept in [(200, [("a", "b")]), (199, [])]:
        cb = recorder()
        caplog.clear()
        L.TwoColCtrLearner(s, Untouchable(), [], [], cb).learn_constraints(
            total_rows=10, max_distinct_categories=limit,
            user_overrides=deny_all(pairs, "two_column"))
        lines = info_lines(caplog)
        assert lines[0] == "******** CatNum Range Columns [10]: %s ********" % pairs[:10]
        assert sum(1 for line in lines if line.startswith("(") and "catnum" in line) == 10
        assert "******** CatCat Distribution Columns [1]: [('a', 'b')] ********" in lines
        assert ("Skipping combination '('a', 'b')' from constraint learning process as it "
                "has 200 unique values." in lines) == (not kept)
        assert lines[-1 - len(kept)] == "(#/total) : SourceColumn,TargetColumn,Constraint,Time(ms)"
        assert cb.calls == [("kw", "Data Drift: (%d/10) CategoricalNumericRangeConstraint columns "
                             "processed" % i) for i in (5, 10, 10)] + [
            ("kw", "Data Drift: (%d/%d) CatCatDistributionConstraint columns processed"
             % (len(kept), len(kept)))]
        assert not s.constraints


def test_single_column_reports_every_fifth_column(caplog):
    caplog.set_level(logging.INFO, LOGGER)
    plan = [("c%d" % i, CAT if i % 2 else DISC, 3, False, False) for i in range(7)] + \
        [("skipped", CAT, 3, True, False), ("sparse", CONT, 0, False, True)]
    s = stepwise_set(plan)
    cb = recorder()
    L.SingleColCtrLearner(s, Untouchable(), [], [], cb).learn_constraints(
        user_overrides=deny_all(["c%d" % i for i in range(7)], "single_column"))
    assert cb.calls == [
        ("kw", "Data Drift: (5/7) CategoricalDistributionConstraint columns processed"),
        ("kw", "Data Drift: (7/7) CategoricalDistributionConstraint columns processed"),
        ("kw", "Data Drift: (0/0) NumericRangeConstraint columns processed")]
    lines = info_lines(caplog)
    assert [line.rsplit(",", 1)[0] for line in lines] == \
        ["(#/total) : Column,Constraint"] + \
        ["(%d/7) : c%d,%s" % (i + 1, i, SALLOW) for i in range(7)] + ["(#/total) : Column,Constraint"]
    assert float(lines[1].rsplit(",", 1)[1]) >= 0 and not s.constraints


def test_frequent_categories_queried_when_a_column_has_no_counts(spark, caplog):
    # A column object without value counts (built by hand, not by the column
    # statistics) gets its categories from a Spark query, whatever its name.
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    caplog.set_level(logging.INFO, LOGGER)
    colours = ["red"] * 60 + ["blue"] * 38 + ["green"] * 2 + [None] * 50
    frame = spark.createDataFrame(pd.DataFrame({"count": colours, "frequency": [1, 2] * 75}))
    s = DataConstraintSet()
    for name, dtype in [("count", CAT), ("frequency", DISC)]:
        c = DataColumn(name, dtype)
        c.approx_count_distinct = 3
        s.add_cl(c)
    learner = L.ConstraintLearner(s, frame, ["count", "frequency"], ["count"], None)
    with pytest.raises(AttributeError):  # the distributions need the value counts
        learner.learn_constraints(bucket_columns=[], buckets={}, enable_two_col_learner=True,
                                  max_distinct_categories=9)
    assert "Combinations identified: {'count': ['blue', 'green', 'red'], 'frequency': [1, 2]}" \
        in info_lines(caplog)
    assert "Combinations identified: [('count', 'frequency')]" in info_lines(caplog)


def test_value_counts_of_all_columns_in_one_job_equal_each_columns_own_query(spark):
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    rows = [("b", 1, 2, True, 0.5, 1.5, "x"), ("a", 2, None, False, float("nan"), 2.5, "x"),
            ("b", None, 2, None, -0.0, None, "y"), (None, 3, 5, True, 0.0, 1.5, "{`}"),
            ("é", 1, 2 ** 40, True, 0.5, 2.5, "x")] * 20
    schema = "s string, i int, l long, b boolean, d double, f float, odd string"
    frame = spark.createDataFrame(rows, schema)
    names = [f.split()[0] for f in schema.split(", ")]
    cs = DataConstraintSet()
    spark.sparkContext.setJobGroup("column-statistics", "value counts in one job")
    L.ColStatsComputer(cs, frame, None, names, names, recorder()).compute_stats(100, 0.5, 100, 1.0, 0.01)
    jobs = spark.sparkContext.statusTracker().getJobIdsForGroup("column-statistics")
    spark.sparkContext.setJobGroup(None, None)
    assert len(jobs) < len(names)  # the distinct counts and the value counts, not a query per column
    for name in names:
        own = DataColumn(name, CAT)
        own.compute_stats(frame, 100, 30)
        pd.testing.assert_series_equal(cs.columns[name].value_counts, own.value_counts,
                                       check_index_type=True)
        assert cs.columns[name].count == own.count


def test_statistics_of_the_frame_come_from_a_few_jobs_in_the_callers_group(spark, frame):
    # The summary, the row count, the distinct counts and the value counts
    # come from a few queries run side by side (the percentiles a query per
    # four numerical columns, the rest one query each, not one per column):
    # here, with the pass, at most five queries, each aggregation two jobs
    # under adaptive execution. The jobs started from the side threads carry
    # the caller's job group like the others.
    sc = spark.sparkContext
    sc.setJobGroup("one-pass-pipeline", "statistics side by side")
    try:
        lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder())
        with left_out(*LEFT_OUT):
            s = lr.learn_constraints_v2(*ARGS)
        jobs = sc.statusTracker().getJobIdsForGroup("one-pass-pipeline")
    finally:
        sc.setJobGroup(None, None)
    assert 5 <= len(jobs) <= 9, jobs
    # ... and give what the summary query, the row count and the column
    # statistics' own distinct-count query give.
    pd.testing.assert_frame_equal(lr.summary_df, lr._DataConstraintLearner__compute_summary_df(0.01),
                                  check_exact=True)
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    own = DataConstraintSet()
    L.ColStatsComputer(own, frame, lr.summary_df, lr.feature_columns, lr.categorical_columns,
                       recorder()).compute_stats(frame.count(), *ARGS[1:])
    assert [c.to_json() for c in s.columns.values()] == [c.to_json() for c in own.columns.values()]


def test_roads_differ_on_a_value_in_discarded_tails(spark):
    # the difference the docstrings and the README tell: a heavy-tailed target
    # whose tails are discarded; a value in the lower tail
    rng = np.random.default_rng(1)
    pdf = pd.DataFrame({"c": np.where(rng.random(2000) < 0.5, "x", "y"),
                        "t": rng.standard_t(2, 2000) * 10 + 100})
    frame = spark.createDataFrame(pdf)
    flagged = {}
    for method in ["learn_constraints", "learn_constraints_v2"]:
        s = getattr(L.DataConstraintLearner(frame, ["c", "t"], ["c"], recorder()), method)(
            True, 0.5, 100, 6.0, 0.01)
        column = s.columns["t"]
        assert column.is_tails_discarded
        lower_tail = column.tail_thresholds["1%"]
        payload = pd.DataFrame({"c": ["x", "x"], "t": [(column.min + lower_tail) / 2, 100.0]})
        (cid, catnum), = [(i, c) for i, c in s.constraints.items() if c.name.value == LORV]
        flags = pd.DataFrame(0, index=payload.index, columns=[cid])
        catnum.check_violations(payload, flags)
        flagged[method] = flags[cid].tolist()
    assert flagged == {"learn_constraints": [1, 0], "learn_constraints_v2": [0, 0]}


def test_an_error_of_a_column_names_the_column(spark):
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    frame = spark.createDataFrame(pd.DataFrame({"a": np.arange(1000.0)}))
    lr = L.DataConstraintLearner(frame, ["a"], [], None)
    summary = lr._DataConstraintLearner__compute_summary_df(0.01).drop(index="bins")
    with pytest.raises(KeyError, match="bins") as caught:
        L.ColStatsComputer(DataConstraintSet(), frame, summary, ["a"], [], recorder()) \
            .compute_stats(1000, 0.5, 100, 10.0, 0.01)
    assert caught.value.__notes__ == ["while computing the statistics of column 'a'"]


# --- the caller's frame left as found -----------------------------------------------------------

@pytest.mark.parametrize("road", ["learn_constraints_v2", "learn_constraints"])
def test_both_roads_leave_the_callers_cached_frame_and_session_as_found(spark, frame, user_frame,
                                                                         left_as_found, road):
    # A frame read from a file and cached, as users hold one: the statistics
    # queries, the pass and the kinds' own queries read its cache and leave
    # it (and the views, the settings and the local properties) in place;
    # the constraints are those of the same rows held otherwise (in another
    # order: the means may differ in the last digit, the values of a content
    # come in another order).
    held = user_frame(frame)
    with left_as_found(held), left_out(*LEFT_OUT):
        learned = getattr(L.DataConstraintLearner(held, FEATURES, CATEGORICALS, recorder()), road)(*ARGS)
    with left_out(*LEFT_OUT):
        plain = getattr(L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder()), road)(*ARGS)
    assert {LORV, MIRR} <= {name for name, _ in kinds(learned)}
    assert learned.to_json()["constraints"] == plain.to_json()["constraints"]


class PassJobs(logging.Handler):
    """The jobs of a job group started between the pass's two log lines."""

    def __init__(self, sc, group):
        super().__init__(logging.INFO)
        self.sc, self.group, self.marks = sc, group, []

    def emit(self, record):
        if record.getMessage().startswith("Calling partition function and collecting results"):
            self.marks.append(set(self.sc.statusTracker().getJobIdsForGroup(self.group)))

    def jobs(self):
        start, end = self.marks
        return sorted(end - start)


@pytest.mark.parametrize("shape, expected", [
    ("cached", 1),    # the pass, over the cache
    ("shuffled", 2),  # the frame's own shuffle once, then the pass
    ("file", 1),      # the pass over the file's splits
    ("joined", 2),    # the broadcast of a small frame joined to the file's rows once, then the pass
])
def test_the_pass_starts_no_job_of_its_own_for_the_partition_count(spark, frame, user_frame, tmp_path,
                                                                    shape, expected):
    if shape == "cached":
        data = user_frame(frame)
    elif shape == "shuffled":
        data = frame.repartition(3)
    else:
        frame.write.parquet(str(tmp_path / "rows.parquet"))
        data = spark.read.parquet(str(tmp_path / "rows.parquet"))
        if shape == "joined":
            from pyspark.sql import functions as F
            shades = spark.createDataFrame([("red", 1), ("blue", 2), ("green", 3)], "colour string, shade int")
            data = data.join(F.broadcast(shades), "colour")
    sc = spark.sparkContext
    handler = PassJobs(sc, "the-pass")
    log = logging.getLogger(LOGGER)
    log.addHandler(handler)
    level = log.level
    log.setLevel(logging.INFO)
    sc.setJobGroup("the-pass", "one pass")
    try:
        with left_out(*LEFT_OUT):
            L.DataConstraintLearner(data, FEATURES, CATEGORICALS, recorder()).learn_constraints_v2(*ARGS)
    finally:
        sc.setJobGroup(None, None)
        log.removeHandler(handler)
        log.setLevel(level)
    assert len(handler.jobs()) == expected, handler.jobs()


# --- flags, warnings and fallbacks -------------------------------------------------------------

def library_warnings(record):
    """The texts of the library's warnings caught, each attributed to this
    file's calling line."""
    ours = [w for w in record if issubclass(w.category, ZerinHalvoWarning)]
    assert all(w.filename == __file__ for w in ours), [(w.filename, str(w.message)) for w in ours]
    return [str(w.message) for w in ours]


def caught(call):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        result = call()
    return result, library_warnings(record)


def test_flags_take_truth_values_and_record_the_callers_object(frame):
    lr = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder())
    for method, off in [("learn_constraints", np.bool_(False)), ("learn_constraints_v2", np.bool_(False)),
                        ("learn_constraints", None), ("learn_constraints_v2", 0),
                        ("learn_constraints", b""), ("learn_constraints_v2", b"")]:
        s, said = caught(lambda: getattr(lr, method)(off, 0.5, 100, 10.0, 0.01))
        assert s.user_inputs["enable_two_col_learner"] is off
        assert {name for name, _ in kinds(s)} == {SALLOW, ROST}
        flagged = [w for w in said if w.startswith("enable_two_col_learner")]
        assert len(flagged) == (1 if isinstance(off, bytes) else 0), flagged
    # a text is refused before any work, the learner left as it was
    for method, text in [("learn_constraints", "no"), ("learn_constraints_v2", ""),
                         ("learn_constraints_v2", "False")]:
        with pytest.raises(TypeError, match=r"^enable_two_col_learner must be True or False; got str "
                                            + repr(text) + r".*pass True or False$"):
            getattr(lr, method)(text, 0.5, 100, 10.0, 0.01)
        assert lr.constraint_set is s


def test_flags_of_the_inner_learners_refuse_text_and_take_the_rest_by_truth():
    one_pass = L.ConstraintLearner(stepwise_set([]), Untouchable(), [], [], recorder())
    two = L.TwoColCtrLearner(stepwise_set([]), Untouchable(), [], [], recorder())
    one = L.SingleColCtrLearner(stepwise_set([]), Untouchable(), [], [], recorder())
    marker = object()
    for off in (False, np.bool_(False), 0, None, b""):  # nothing learned, nothing read
        got, said = caught(lambda: (two._learn_constraints_helper("a", "b", marker, is_learn_constraint=off),
                                    one._learn_constraints_helper(None, marker, off)))
        assert got == (marker, marker)
        assert said == (["is_learn_constraint is given as bytes b'', which is taken by its truth value: False "
                         "(every value but the empty one is true). Pass True or False."] * 2
                        if off == b"" else [])
    # a text is refused before anything is learned or read, however it reads
    for text in ("no", "", "False"):
        words = r"^is_learn_constraint must be True or False; got str " + repr(text)
        with pytest.raises(TypeError, match=words):
            one._learn_constraints_helper(column=None, constraint=Untouchable(), is_learn_constraint=text)
        with pytest.raises(TypeError, match=words):
            two._learn_constraints_helper("a", "b", Untouchable(), is_learn_constraint=text)
        with pytest.raises(TypeError, match=r"^enable_two_col_learner must be True or False"):
            one_pass.learn_constraints(bucket_columns=[], buckets={}, enable_two_col_learner=text,
                                       max_distinct_categories=10)
    # bytes are taken by their truth value, with one warning, then the frame is read
    with pytest.warns(ZerinHalvoWarning, match="enable_two_col_learner is given as bytes b''"):
        with pytest.raises(AssertionError, match="the training frame was used"):
            one_pass.learn_constraints(bucket_columns=[], buckets={}, enable_two_col_learner=b"",
                                       max_distinct_categories=10)


@pytest.mark.parametrize("method", ["learn_constraints", "learn_constraints_v2"])
def test_columns_left_out_of_learning_are_warned_with_their_reasons(spark, method):
    pdf = pd.DataFrame({"age": np.arange(10) * 1.5, "city": list("ab") * 5})
    for rows, learned in [(3, []), (10, [(SALLOW, ["city"])])]:
        data = spark.createDataFrame(pdf.head(rows))
        lr = L.DataConstraintLearner(data, ["age", "city"], ["city"], recorder())
        for _ in range(2):  # the same words on every call
            with pytest.warns(ZerinHalvoWarning) as record:
                assert kinds(getattr(lr, method)(*ARGS)) == learned
            said = library_warnings(record)
            assert said[0].startswith("No constraint is learned for column 'age': The number of unique values[")
            assert "every row holds a value of its own" in said[0]
            if rows == 3:
                assert said[1].startswith("No constraint is learned for column 'city': ")
                assert said[2] == ("No constraint is learned from the training data (3 rows): every "
                                   "feature column is left out, for the reasons given above.")
            assert len(said) == (3 if rows == 3 else 1)
    # a tiny modifier leaves a continuous column out: it is said, not refused
    with pytest.warns(ZerinHalvoWarning) as record:
        s = getattr(L.DataConstraintLearner(spark.createDataFrame(training_pdf()), ["price", "colour"],
                                            ["colour"], recorder()), method)(True, 0.5, 100, 0.001, 0.01)
    assert ROST not in {name for name, _ in kinds(s)}
    said = library_warnings(record)
    assert len(said) == 1 and said[0].startswith("No constraint is learned for column 'price': Total bins[")
    assert said[0].endswith("The limit of buckets follows max_ranges_modifier (0.001): a larger modifier "
                            "allows more.")


def test_partition_count_falls_back_to_the_public_route(frame, caplog, monkeypatch):
    from py4j.protocol import Py4JError
    from pyspark.sql import DataFrame

    def learned():
        with left_out(*LEFT_OUT):
            s = L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder()).learn_constraints_v2(*ARGS)
        return {c.id: c.to_json() for c in s.constraints.values()}

    expected = learned()

    class WithoutPlan:
        """A frame's JVM side without the internal plan the pass reads."""

        def __init__(self, jdf):
            self._jdf = jdf

        def __getattr__(self, name):
            if name == "queryExecution":
                raise Py4JError("Method queryExecution([]) does not exist")
            return getattr(self._jdf, name)

    map_in_arrow = DataFrame.mapInArrow

    def without_plan(self, *args, **kwargs):
        result = map_in_arrow(self, *args, **kwargs)
        result._jdf = WithoutPlan(result._jdf)
        return result

    monkeypatch.setattr(DataFrame, "mapInArrow", without_plan)
    caplog.set_level(logging.INFO, LOGGER)
    assert learned() == expected
    assert any(line.startswith("The partitions of the pass are counted through DataFrame.rdd")
               for line in info_lines(caplog))

    # an error of the JVM's own is no missing member: it is not hidden
    class Failing(WithoutPlan):
        def __getattr__(self, name):
            if name == "queryExecution":
                from py4j.protocol import Py4JJavaError
                raise Py4JJavaError("boom", types.SimpleNamespace(_target_id="x", _gateway_client=None))
            return getattr(self._jdf, name)

    def failing(self, *args, **kwargs):
        result = map_in_arrow(self, *args, **kwargs)
        result._jdf = Failing(result._jdf)
        return result

    monkeypatch.setattr(DataFrame, "mapInArrow", failing)
    with pytest.raises(Exception) as caught:
        learned()
    assert type(caught.value).__name__ == "Py4JJavaError"


class Lacking:
    """A JVM-side object (or the gateway) without the members named: py4j's
    own error for them, everything else as the object has it."""

    def __init__(self, target, *members):
        self._target, self._members = target, members

    def __getattr__(self, name):
        if name in self._members:
            from py4j.protocol import Py4JError
            raise Py4JError("Method {}([]) does not exist".format(name))
        return getattr(self._target, name)


def test_public_routes_where_spark_lacks_what_the_learner_reads(spark, frame, caplog, monkeypatch):
    # The bucket splits go through the Bucketizer's own parameters when the
    # gateway cannot make the arrays; the value counts through a query per
    # column when the session's parser cannot be reached.
    def learned(method):
        with left_out(*LEFT_OUT):
            s = getattr(L.DataConstraintLearner(frame, FEATURES, CATEGORICALS, recorder()), method)(*ARGS)
        return {c.id: c.to_json() for c in s.constraints.values()}

    expected = {method: learned(method) for method in ["learn_constraints", "learn_constraints_v2"]}
    sc = spark.sparkContext
    monkeypatch.setattr(sc, "_gateway", Lacking(sc._gateway, "new_array"))
    caplog.set_level(logging.INFO, LOGGER)
    for method, constraints in expected.items():
        assert learned(method) == constraints
    assert any(line.startswith("The bucket splits are set through the Bucketizer's parameters")
               for line in info_lines(caplog))
    monkeypatch.undo()

    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    data = spark.createDataFrame([("a", 1), ("b", 2), ("b", None)] * 10, "s string, i int")

    def counted():
        cs = DataConstraintSet()
        L.ColStatsComputer(cs, data, None, ["i", "s"], ["i", "s"], recorder()).compute_stats(30, 0.5, 100, 1.0,
                                                                                            0.01)
        return {name: column.value_counts.to_dict() for name, column in cs.columns.items()}

    one_query = counted()
    caplog.clear()
    session = spark._jsparkSession

    class WithoutParser(Lacking):
        def __getattr__(self, name):
            if name == "sessionState":
                return lambda: Lacking(session.sessionState(), "sqlParser")
            return getattr(self._target, name)

    monkeypatch.setattr(spark, "_jsparkSession", WithoutParser(session))
    assert counted() == one_query == {"i": {1: 10, 2: 10}, "s": {"a": 10, "b": 20}}
    assert any(line.startswith("The value counts are queried column by column") for line in info_lines(caplog))


def test_docstrings_say_what_to_pass():
    import inspect
    init = inspect.getdoc(L.DataConstraintLearner)
    for word in ["training_data", "pyspark.sql.DataFrame", "feature_columns", "categorical_columns",
                 "callback", "positionally", "keyword status"]:
        assert word in init, word
    for method in [L.DataConstraintLearner.learn_constraints, L.DataConstraintLearner.learn_constraints_v2]:
        doc = inspect.getdoc(method)
        for word in ["enable_two_col_learner", "categorical_unique_threshold", "max_distinct_categories",
                     "max_ranges_modifier", "tail_discard_threshold", "user_overrides", "callback"]:
            assert word in doc, (method.__name__, word)
    assert "not applied" in inspect.getdoc(L.DataConstraintLearner.learn_constraints_v2)
