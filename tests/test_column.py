"""Column information: construction, numeric statistics and histogram, column
JSON, the Spark statistics of compute_stats and transport to executors."""
import decimal
import json
import logging
import math
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.util.constants import ColumnType
from zerin_halvo_utils.warnings import ZerinHalvoWarning

CAT, DISC, CONT = ColumnType.CATEGORICAL, ColumnType.NUMERIC_DISCRETE, ColumnType.NUMERIC_CONTINUOUS
LOGGER = "zerin_halvo_utils.drift.batch.constraints.column"
FIELDS = ["name", "dtype", "sparse", "skip_learning", "summary", "splits", "is_integer", "count",
          "approx_count_distinct", "is_tails_discarded", "tail_thresholds", "skip_learning_reason"]


def summary(**over):
    """A column summary as the batch learner hands it over (tail labels of 0.01)."""
    base = {"count": 100.0, "mean": 50.0, "stddev": 10.0, "min": 0.0, "25%": 20.0, "50%": 50.0,
            "75%": 80.0, "max": 100.0, "1%": 2.0, "99%": 96.0, "width": 100.0, "iqr": 60.0,
            "bin_width": 4.0, "bins": 25.0, "expected": 0.0}
    base.update(over)
    return pd.Series(base, dtype=float)


def numeric(is_integer=False, **over):
    c = DataColumn("x", CONT)
    c.summary = summary(**over)
    c.is_integer = is_integer
    return c


def same_column(a, b):
    """Field-by-field equality (DataColumn defines no equality of its own)."""
    assert type(a) is type(b) and list(vars(a)) == list(vars(b))
    for key, value in vars(a).items():
        other = getattr(b, key)
        if isinstance(value, pd.Series):
            assert value.equals(other) and value.name == other.name
            assert value.index.name == other.index.name
        else:
            assert value == other and type(value) is type(other), key


# --- construction -------------------------------------------------------------

def test_constructor_sets_fields_in_order():
    a, b = DataColumn("a", CAT), DataColumn(name=None, dtype="anything")
    assert list(vars(a)) == FIELDS
    assert [getattr(a, f) for f in FIELDS] == [
        "a", CAT, False, False, None, [], False, 0, 0, False, None, None]
    assert b.name is None and b.dtype == "anything"
    assert a.splits is not b.splits
    for unset in ("value_counts", "min", "max", "mean", "std", "percentiles", "bin_width",
                  "count_actual"):
        with pytest.raises(AttributeError):
            getattr(a, unset)


def test_constructor_argument_errors():
    with pytest.raises(TypeError, match="'name'.*str.*int"):
        DataColumn(3, CAT)
    with pytest.raises(TypeError):
        DataColumn("a")
    with pytest.raises(TypeError):
        DataColumn("a", CAT, 1)


# --- numeric statistics and histogram ----------------------------------------------

def test_float_histogram_within_limit():
    for limit in (30, 25):  # exactly the limit keeps the full range
        c = numeric()
        c.set_numeric_stats(limit, 0.01)
        assert c.splits == list(np.linspace(0.0, 100.0, 25)) and c.splits[-1] == 100.0
        assert all(type(s) is float for s in c.splits)
        assert c.bin_width == 100 / 24 and c.is_tails_discarded is False
        assert (c.count, c.min, c.max, c.mean, c.std) == (100, 0.0, 100.0, 50.0, 10.0)
        assert c.percentiles == [20.0, 50.0, 80.0] and c.sparse is False
        assert c.tail_thresholds == {"1%": 2.0, "99%": 96.0}
        assert c.skip_learning is False and c.skip_learning_reason is None


def test_float_histogram_with_discarded_tails(caplog):
    c = numeric()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        c.set_numeric_stats(max_bins_for_range_constraint=24, tail_discard_threshold=0.01)
    inner = list(np.linspace(2.0, 96.0, 24))
    assert c.splits == [0.0] + inner + [100.0] and len(c.splits) == 26
    assert c.bin_width == 94 / 23 and c.is_tails_discarded is True
    assert [r.getMessage() for r in caplog.records] == [
        "For column x: bins = 25, min = 0.0, max = 100.0",
        "Discarding tails for column x since 25 bins > 24 limit",
        "For column x: bins = 24, min = 2.0, max = 96.0",
    ]


def test_too_many_bins_even_after_discarding_tails(caplog):
    c = numeric()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        c.set_numeric_stats(20, 0.01)
    reason = ("Total bins[24] are more than the specified limit[20] even after discarding off "
              "tails. Please consider changing the tail_discard_threshold parameter.")
    assert (c.skip_learning, c.skip_learning_reason, c.is_tails_discarded) == (True, reason, False)
    assert c.splits == []
    with pytest.raises(AttributeError):
        c.bin_width
    assert [r.getMessage() for r in caplog.records][-2:] == [
        reason, "Not able to reduce bins for column x. Skipped learning."]


def test_sparse_column_is_skipped(caplog):
    c = numeric(**{"25%": 7.0, "75%": 7.0})
    with caplog.at_level(logging.INFO, logger=LOGGER):
        c.set_numeric_stats(30, 0.01)
    reason = "Sparse data. 25th and 75th percentiles are same."
    assert (c.sparse, c.skip_learning, c.skip_learning_reason) == (True, True, reason)
    assert c.splits == [] and not hasattr(c, "bin_width")
    assert [r.getMessage() for r in caplog.records] == ["x is sparse. Skipping learning.", reason]
    assert c.count == 100 and c.tail_thresholds == {"1%": 2.0, "99%": 96.0}


def test_already_skipped_column_gets_plain_statistics_only():
    c = numeric()
    c.skip_learning, c.skip_learning_reason = True, "too many"
    c.set_numeric_stats(30, 0.01)
    assert (c.count, c.percentiles, c.skip_learning_reason, c.splits) == (
        100, [20.0, 50.0, 80.0], "too many", [])
    s = numeric(**{"25%": 1.0, "75%": 1.0})
    s.skip_learning, s.skip_learning_reason = True, "too many"
    s.set_numeric_stats(30, 0.01)
    assert s.skip_learning_reason == "Sparse data. 25th and 75th percentiles are same."


def test_float_splits_equal_numpy_linspace_bit_for_bit():
    rng = np.random.default_rng(3)
    cases = [(float(a), float(a + w), int(n)) for a, w, n in zip(
        rng.normal(0, 1e3, 300), rng.exponential(50, 300), rng.integers(2, 400, 300))]
    cases += [(0.1, 0.7, 7), (-1e307, 1e307, 9), (1e-310, 3e-310, 5), (5e-324, 1e-323, 3)]
    for lo, hi, n in cases:
        c = numeric(min=lo, max=hi, bins=float(n) - 0.5)
        c.set_numeric_stats(n, 0.01)
        expected = np.linspace(lo, hi, n)
        assert np.array(c.splits).tobytes() == expected.tobytes(), (lo, hi, n)
        assert c.splits[-1] == hi and c.bin_width == (hi - lo) / (n - 1)


@pytest.mark.parametrize("over, limit, splits", [
    ({"bin_width": 3.2}, 30, list(range(0, 101, 4))),
    ({"max": 10.0, "bin_width": 3.0, "bins": 3.4}, 30, [0, 3, 6, 9, 12]),
    # discarded tails: inner boundaries from 5 in steps of 4, framed by 0 and 100
    ({"1%": 5.0, "99%": 95.0}, 23, [0] + list(range(5, 98, 4)) + [100]),
    # the last inner boundary above the maximum is kept and nothing is appended
    ({"1%": 5.0, "99%": 100.0, "bins": 40.0, "bin_width": 4.0}, 30, [0] + list(range(5, 102, 4))),
])
def test_integer_histograms(over, limit, splits):
    c = numeric(is_integer=True, **over)
    c.set_numeric_stats(limit, 0.01)
    assert c.splits == splits and all(type(s) is int for s in c.splits)
    assert type(c.bin_width) is int and c.bin_width == math.ceil(c.summary["bin_width"])
    assert all(a < b for a, b in zip(c.splits, c.splits[1:]))


@pytest.mark.parametrize("over, limit, reason_part", [
    ({"max": math.nan, "mean": math.nan, "bins": math.nan}, 30, "NaN or infinite"),
    ({"max": math.inf, "bins": math.inf}, 30, "NaN or infinite"),
    ({"min": -math.inf, "bins": math.inf}, 30, "NaN or infinite"),
    ({"99%": math.inf}, 20, "NaN or infinite"),       # infinite upper tail, tails discarded
    ({"bin_width": 0.0}, 20, "NaN or infinite"),      # zero width when the tails are dropped
    ({"count": 0.0, "min": math.nan, "max": math.nan, "25%": math.nan, "75%": math.nan,
      "bins": math.nan}, 30, "no non-null values"),
])
def test_non_finite_bins_skip_the_column_instead_of_failing(over, limit, reason_part):
    for is_integer in (False, True):
        c = numeric(is_integer=is_integer, **over)
        c.set_numeric_stats(limit, 0.01)
        assert c.skip_learning is True and reason_part in c.skip_learning_reason
        assert c.splits == [] and not hasattr(c, "bin_width")
        json.dumps(c.to_json())


def test_numeric_stats_failures_and_argument_rules():
    c = DataColumn("x", CONT)
    with pytest.raises(TypeError):  # no summary
        c.set_numeric_stats(30, 0.01)
    c = numeric()
    c.summary = c.summary.drop("stddev")
    with pytest.raises(KeyError):
        c.set_numeric_stats(30, 0.01)
    assert (c.count, c.min, c.max, c.mean) == (100, 0.0, 100.0, 50.0)
    with pytest.raises(TypeError):
        numeric().set_numeric_stats(30, "0.01")
    with pytest.raises(TypeError):
        numeric().set_numeric_stats(30)


# --- column JSON ----------------------------------------------------------------

def test_json_of_learned_numeric_column():
    c = numeric()
    c.set_numeric_stats(24, 0.01)
    c.approx_count_distinct = np.int64(80)
    j = c.to_json()
    assert list(j) == ["name", "dtype", "count", "approx_count_distinct", "sparse",
                       "skip_learning", "min", "max", "mean", "std", "percentiles", "bin_width",
                       "is_tails_discarded", "tail_thresholds"]
    assert j["dtype"] == "numeric_continuous" and j["approx_count_distinct"] == 80
    assert j["percentiles"] == c.percentiles and j["percentiles"] is not c.percentiles
    assert j["tail_thresholds"] is c.tail_thresholds
    text = json.dumps(j)
    assert all(type(j[k]) is float for k in ("min", "max", "mean", "std", "bin_width"))
    assert type(j["approx_count_distinct"]) is int and "NaN" not in text


def test_json_only_writes_numeric_keys_for_learned_continuous_columns():
    skipped = DataColumn("c", CAT)
    skipped.skip_learning, skipped.skip_learning_reason = True, "Too many categories."
    skipped.count = 7
    assert skipped.to_json() == {"name": "c", "dtype": "categorical", "count": 7,
                                 "approx_count_distinct": 0, "sparse": False,
                                 "skip_learning": True,
                                 "skip_learning_reason": "Too many categories."}
    disc = DataColumn("d", DISC)
    disc.min = disc.max = 1  # present but not written for a discrete column
    assert list(disc.to_json()) == ["name", "dtype", "count", "approx_count_distinct", "sparse",
                                    "skip_learning"]
    sparse = numeric(**{"25%": 1.0, "75%": 1.0})
    sparse.set_numeric_stats(30, 0.01)
    assert "min" not in sparse.to_json()
    with pytest.raises(AttributeError):  # learned continuous column without statistics
        DataColumn("n", CONT).to_json()


def test_json_round_trip_of_learned_column():
    c = numeric()
    c.set_numeric_stats(24, 0.01)
    c.approx_count_distinct = 50
    j = json.loads(json.dumps(c.to_json()))
    j["count_actual"] = 123
    back = DataColumn(j["name"], ColumnType(j["dtype"]))
    back.from_json(j)
    again = back.to_json()
    assert again == {**c.to_json(), "approx_count_distinct": 0}
    assert back.count_actual == 123 and "count_actual" not in again
    assert back.percentiles is j["percentiles"] and back.tail_thresholds is j["tail_thresholds"]
    assert back.splits == [] and back.summary is None and not hasattr(back, "value_counts")


def test_from_json_defaults_for_missing_keys():
    c = DataColumn("n", CONT)
    c.bin_width, c.tail_thresholds, c.is_tails_discarded = 9, {"k": 1}, True
    c.from_json({"sparse": True, "skip_learning": None, "min": 1, "max": 2, "mean": 1.5, "std": 0,
                 "percentiles": [1, 1, 2]})
    assert (c.count, c.skip_learning, c.skip_learning_reason, c.count_actual) == (
        None, None, None, None)
    assert (c.bin_width, c.tail_thresholds, c.is_tails_discarded) == (9, {"k": 1}, False)
    j = c.to_json()  # skip_learning None counts as false; sparse leaves out bin_width
    assert "bin_width" not in j and j["min"] == 1 and j["tail_thresholds"] == {"k": 1}
    cat = DataColumn("c", CAT)
    cat.from_json({"min": 1, "bin_width": 2})
    assert not hasattr(cat, "min") and cat.bin_width == 2
    with pytest.raises(AttributeError):
        DataColumn("c", CAT).from_json(None)


# A flag stored as text is kept as stored (a stored file reads back as it
# was), with a warning naming the key, since it is read by its truth value.
@pytest.mark.parametrize("key, stored", [("sparse", "false"), ("skip_learning", "no"),
                                         ("is_tails_discarded", b"False")])
def test_from_json_keeps_a_flag_stored_as_text_and_warns(key, stored):
    c = DataColumn("n", CONT)
    j = {"count": 3, "sparse": False, "skip_learning": False, "is_tails_discarded": False, key: stored}
    with pytest.warns(ZerinHalvoWarning, match=rf"json_obj\['{key}'\] is given as .*{stored!r}.*True"):
        c.from_json(j)
    assert getattr(c, key) is stored
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c.from_json({**j, key: 0})  # other values: no warning
    assert getattr(c, key) == 0


# --- compute_stats on Spark --------------------------------------------------------

def learner_summary(df, columns, tail=0.01):
    """The learner's summary frame: Spark's summary plus the derived rows."""
    from zerin_halvo_utils.drift.batch.util.constraint_utils import get_tail_thresholds
    stats = ["count", "mean", "stddev", "min", "25%", "50%", "75%", "max",
             *get_tail_thresholds(tail)]
    s = df.select(columns).summary(*stats).toPandas().set_index("summary").astype(float)
    s.loc["width"] = s.loc["max"] - s.loc["min"]
    s.loc["iqr"] = s.loc["75%"] - s.loc["25%"]
    s.loc["bin_width"] = 2 * s.loc["iqr"] / s.loc["count"] ** (1 / 3) / 3
    s.loc["bins"] = s.loc["width"] / s.loc["bin_width"]
    s.loc["expected"] = (s.loc["count"] / (10 * s.loc["bins"])).round()
    return s


def test_categorical_value_counts(spark):
    df = spark.createDataFrame([("b", 1), ("a", 2), ("b", None), (None, 3)], "c string, n int")
    c = DataColumn("c", CAT)
    c.compute_stats(df, 4, 30)
    vc = c.value_counts
    assert vc.to_dict() == {"a": 1, "b": 2} and list(vc.index) == ["a", "b"]
    assert vc.name == "frequency" and vc.index.name == "c" and c.count == 3
    assert type(c.count) is int
    d = DataColumn("n", DISC)
    d.compute_stats(df, 4, 30, 0.05)
    assert d.value_counts.to_dict() == {1: 1, 2: 1, 3: 1} and d.count == 3
    assert isinstance(d.value_counts.index[0], (int, np.integer))


def test_all_null_categorical_column(spark):
    df = spark.createDataFrame([(None,), (None,)], "c string")
    c = DataColumn("c", CAT)
    c.compute_stats(df, 2, 30)
    assert len(c.value_counts) == 0 and c.count == 0


def test_skipped_column_runs_no_query():
    c = DataColumn("c", CAT)
    c.skip_learning, c.skip_learning_reason = True, "Too many categories."
    c.compute_stats(None, 42, 30)  # no frame needed: nothing is queried
    assert c.count == 42 and not hasattr(c, "value_counts")
    assert set(c.to_json()) == {"name", "dtype", "count", "approx_count_distinct", "sparse",
                                "skip_learning", "skip_learning_reason"}
    with pytest.raises(TypeError):  # the threshold is converted on entry
        DataColumn("c", CAT).compute_stats(None, 1, 30, "x")


def test_integer_type_detection_and_missing_column(spark):
    df = spark.createDataFrame([(1, 2, 1.5, decimal.Decimal("2.5"), 3)],
                               "a bigint, b int, c double, d decimal(10,2), e smallint")
    for name, expected in [("a", True), ("b", True), ("c", False), ("d", False), ("e", True)]:
        c = numeric()
        c.name = name
        c.compute_stats(df, 1, 30)
        assert c.is_integer is expected, name
        assert c.splits and all(type(s) is (int if expected else float) for s in c.splits)
    c = numeric()
    c.name = "zz"
    with pytest.raises(KeyError):
        c.compute_stats(df, 1, 30)
    assert c.is_integer is False and not hasattr(c, "min")


def test_learning_goes_on_past_columns_with_nan_or_infinity(spark):
    rows = [(float(i), float(i), float(i), i) for i in range(200)]
    rows[5] = (5.0, math.nan, math.inf, 5)
    df = spark.createDataFrame(rows, "good double, has_nan double, has_inf double, ints bigint")
    names = ["good", "has_nan", "has_inf", "ints"]
    frame = learner_summary(df, names)
    cols = {}
    for name in names:
        c = DataColumn(name, CONT)
        c.summary = frame[name]
        c.compute_stats(df, 200, 30, 0.01)
        cols[name] = c
        json.dumps(c.to_json())
    good = cols["good"]
    assert good.skip_learning is False
    bins = math.ceil(frame["good"]["bins"])
    assert good.splits == np.linspace(0.0, 199.0, bins).tolist() and good.splits[-1] == 199.0
    for bad in ("has_nan", "has_inf"):
        assert cols[bad].skip_learning is True
        assert "NaN or infinite" in cols[bad].skip_learning_reason
        assert "skip_learning_reason" in cols[bad].to_json()
    ints = cols["ints"]
    assert ints.is_integer and ints.splits[0] == 0 and ints.splits[-1] >= 199
    assert all(type(s) is int for s in ints.splits)


# --- pickling and transport to executors ---------------------------------------------

def learned_columns(spark):
    df = spark.createDataFrame([("b", 1.0), ("a", 2.5), ("b", 4.0)], "c string, x double")
    cat = DataColumn("c", CAT)
    cat.compute_stats(df, 3, 30)
    num = numeric()
    num.set_numeric_stats(24, 0.01)
    fresh = DataColumn("fresh", DISC)
    return [cat, num, fresh]


def test_pickle_round_trip(spark):
    for c in learned_columns(spark):
        same_column(pickle.loads(pickle.dumps(c)), c)
        back = pickle.loads(pickle.dumps(c))
        assert back.dtype is c.dtype
    assert not hasattr(pickle.loads(pickle.dumps(DataColumn("f", CAT))), "value_counts")


def test_columns_travel_to_executors_and_back(spark):
    cols = learned_columns(spark)
    rdd = spark.sparkContext.parallelize(range(4), 2)
    back = rdd.mapPartitions(lambda it, cols=cols: [(len(list(it)), cols)]).collect()
    assert [n for n, _ in back] == [2, 2]
    for _, shipped in back:
        for original, copy in zip(cols, shipped):
            same_column(copy, original)


# --- malformed input ----------------------------------------------------------------

def with_field(name, value, column=None):
    column = column or numeric()
    setattr(column, name, value)
    return column


# Refused with a Python exception of a fitting type that says what was wrong.
@pytest.mark.parametrize("call, error, text", [
    (lambda: numeric().set_numeric_stats(30, None), TypeError,
     "'tail_discard_threshold' must be a number"),
    (lambda: numeric().compute_stats(None, 100, 30, "0.01"), TypeError,
     "'tail_discard_threshold' must be a number"),
    (lambda: numeric().set_numeric_stats(np.array([1, 2]), 0.01), ValueError, "truth value"),
    (lambda: with_field("is_integer", np.array([1, 2])).set_numeric_stats(30, 0.01), ValueError,
     "truth value"),
    (lambda: with_field("skip_learning", np.array([1, 2])).compute_stats(None, 1, 1), ValueError,
     "truth value"),
    (lambda: with_field("summary", [1, 2], DataColumn("x", CONT)).set_numeric_stats(30, 0.01),
     TypeError, "indices"),
    # a bin count beyond any histogram that can be made
    (lambda: numeric(bins=1e300).set_numeric_stats(10 ** 400, 0.01), ValueError,
     "more than can be made"),
    (lambda: DataColumn("x", CONT).from_json(3), AttributeError, "get"),
    (lambda: with_field("summary", summary().astype(object).replace({0.0: "zero"}),
                        DataColumn("x", CONT)).set_numeric_stats(30, 0.01), TypeError,
     "the summary statistic 'min' must be a number, not str"),
])
def test_malformed_input_is_refused(call, error, text):
    with pytest.raises(error, match=text):
        call()
