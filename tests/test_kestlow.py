"""Batch correlated-attribute distribution: group counts of categorical values
and numeric ranges on Spark, the entry's dispatch and logging, the flat
distribution rows."""
import contextlib
import datetime
import decimal
import logging
import math
import sys
import warnings

import numpy as np
import pytest

from zerin_halvo_utils.fairness.batch.utils.indirect_bias import kestlow
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
    CorrelatedAttrDistributionUtils as Utils)
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import refused

LOGGER = "zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow"


class Untouchable:
    """A favourable-rows frame that must not be queried."""

    def __getattr__(self, name):
        raise AssertionError("the favourable rows were queried ({})".format(name))


def entry(feature, *values):
    return {"feature": feature, "values": [{"feature_value": v, "relative_weight": 0.1}
                                           for v in values]}


def strip(records):
    return [(r["feature_value"], r["fav_count"], r["total_count"], r["row_percent"])
            for r in records]


@pytest.fixture(scope="module")
def group(spark):
    rows = [("c", 9.0, True, 1), ("a", 10.0, True, 1), ("c", 15.0, False, 1),
            ("z", 25.0, True, 0), ("c", 35.0, None, 0), (None, 39.9, False, 1),
            ("a", 40.0, True, 0), ("c", None, True, 1)]
    df = spark.createDataFrame(rows, "cat string, num double, flag boolean, fav int")
    return df, df.filter("fav = 1")


def test_module_and_class():
    assert kestlow.logger.name == LOGGER
    assert Utils.__doc__ == "Class for correlation attributes distribution utilities"
    assert [n for n in vars(Utils) if not n.startswith("__")] == [
        "get_correlated_attr_group_counts", "_get_group_counts_for_cat_correlated_attr",
        "_get_group_counts_for_num_correlated_attr", "get_correlated_attr_dist_values"]


# ---------------------------------------------------------------------------
# Categorical counts
# ---------------------------------------------------------------------------

def test_categorical_counts_follow_stored_order(group):
    df, fav = group
    records = Utils._get_group_counts_for_cat_correlated_attr(
        entry("cat", "b", "a", "c", "x"), df, fav, 8, 5)
    # "b" and "x" carried by no row: no record; "z" and null are not stored
    assert strip(records) == [("a", 1, 2, 25.0), ("c", 3, 4, 50.0)]
    assert all(list(r) == ["feature_value", "fav_count", "total_count", "row_percent"]
               for r in records)
    assert all(type(r["total_count"]) is int and type(r["fav_count"]) is int for r in records)


@pytest.mark.parametrize("group_count, fav_count, expected", [
    (3, 5, [("a", 1, 2, 66.67), ("z", 0, 1, 33.33)]),
    (0, 5, [("a", 1, 2, 0), ("z", 0, 1, 0)]),          # no group rows: integer 0
    (8, 0, [("a", 0, 2, 25.0), ("z", 0, 1, 12.5)]),    # no favourable rows: never queried
])
def test_categorical_percent_and_favourable_counts(group, group_count, fav_count, expected):
    df, fav = group
    fav_df = fav if fav_count else Untouchable()
    told = (pytest.warns(ZerinHalvoWarning, match="group_count is 0 while") if not group_count
            else contextlib.nullcontext())
    with told:
        records = Utils._get_group_counts_for_cat_correlated_attr(
            entry("cat", "a", "z"), df, fav_df, group_count, fav_count)
    assert strip(records) == expected
    assert all(type(r["row_percent"]) is (float if group_count else int) for r in records)


def test_missing_values_are_a_category_of_their_own(group):
    df, fav = group
    # None (or a NaN that a pandas writer stored) names the rows without a value
    nan = float("nan")
    records = Utils._get_group_counts_for_cat_correlated_attr(
        entry("cat", "c", None, nan), df, fav, 8, 5)
    assert strip(records)[:2] == [("c", 3, 4, 50.0), (None, 1, 1, 12.5)]
    assert records[2]["feature_value"] is nan and strip(records)[2][1:] == (1, 1, 12.5)


def test_boolean_values_are_matched_by_truth_value(group):
    df, fav = group
    records = Utils._get_group_counts_for_cat_correlated_attr(
        entry("flag", True, False, None), df, fav, 8, 5)
    assert strip(records) == [(True, 3, 5, 62.5), (False, 2, 2, 25.0), (None, 0, 1, 12.5)]


# ---------------------------------------------------------------------------
# Numeric ranges
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("ranges, expected", [
    # 9 lies below the smallest start; 40, the largest end, counts for the
    # largest range; the missing value counts nowhere
    ([[10, 20], [20, 35], [35, 40]],
     [([10, 20], 2, 2, 25.0), ([20, 35], 0, 1, 12.5), ([35, 40], 1, 3, 37.5)]),
    ([[10, 20], [20, 40]], [([10, 20], 2, 2, 25.0), ([20, 40], 1, 4, 50.0)]),
    # stored order kept, counting on ascending edges; an empty range gets no record
    ([[35, 40], [30, 35], [10, 20]], [([35, 40], 1, 3, 37.5), ([10, 20], 2, 3, 37.5)]),
    # overlapping: [9, 40] counts up to 15, [15, 20] from 15 up to 40 included
    ([[9, 40], [15, 20]], [([9, 40], 2, 2, 25.0), ([15, 20], 2, 5, 62.5)]),
    # only the largest end matters: [1, 100] holds no row below the next start
    ([[1, 100], [9, 9.5]], [([9, 9.5], 4, 7, 87.5)]),
    # largest end below the largest start: last edge is the start plus 0.1
    ([[10, 20], [35, 30]], [([10, 20], 2, 3, 37.5), ([35, 30], 0, 1, 12.5)]),
    ([[9, 9]], [([9, 9], 1, 1, 12.5)]),
])
def test_numeric_ranges(group, ranges, expected):
    df, fav = group
    records = Utils._get_group_counts_for_num_correlated_attr(
        {"feature": "num", "values": [{"feature_value": r} for r in ranges]}, df, fav, 8, 5)
    assert strip(records) == expected
    for record in records:  # the stored range object itself
        assert any(record["feature_value"] is r for r in ranges)


def test_numeric_ranges_on_integer_column(spark):
    df = spark.createDataFrame([(v,) for v in [1, 2, 4, 5, 5, 8]], "n int")
    records = Utils._get_group_counts_for_num_correlated_attr(
        entry("n", [1, 4], [5, 5]), df, Untouchable(), 6, 0)
    # [5, 5] alone at the top: edge 5.1, so only the two 5s; 8 lies above it
    assert strip(records) == [([1, 4], 0, 3, 50.0), ([5, 5], 0, 2, 33.33)]


def test_counts_of_mapped_ranges_add_up_to_the_rows_with_a_value(spark):
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import MappingUtils
    rng = np.random.RandomState(5)
    values = [float(v) for v in rng.gamma(2.0, 10.0, 997)] + [None] * 3
    df = spark.createDataFrame([(v, int(v) if v is not None else None) for v in values],
                               "x double, n int")
    for column in ("x", "n"):
        ranges = MappingUtils.get_mapping_for_numerical_corr_attr(df, column)
        records = Utils._get_group_counts_for_num_correlated_attr(
            {"feature": column, "values": ranges}, df, Untouchable(), 1000, 0)
        assert sum(r["total_count"] for r in records) == 997


@pytest.mark.parametrize("ranges, values, expected", [
    # equal starts: one bucket, counted for each range that opens it
    ([[1, 2], [1, 3]], [1, 2, 3, 4], [([1, 2], 3), ([1, 3], 3)]),
    # a step of 0.1 lost to rounding: the next double above the start
    ([[3e15, 3e15], [1, 1]], [3e15, 3e15, 1], [([3e15, 3e15], 2), ([1, 1], 1)]),
    ([[2 ** 53, 2 ** 53]], [2.0 ** 53], [([2 ** 53, 2 ** 53], 1)]),
    # unbounded ranges
    ([[-math.inf, math.inf]], [-1e300, 0, 1e300], [([-math.inf, math.inf], 3)]),
    ([[-math.inf, 0], [0, math.inf]], [-5, 0, 5], [([-math.inf, 0], 1), ([0, math.inf], 2)]),
    # stored decimal bounds
    ([[decimal.Decimal("0.1"), decimal.Decimal("0.2")]], [0.1, 0.15, 0.2],
     [([decimal.Decimal("0.1"), decimal.Decimal("0.2")], 3)]),
])
def test_bucket_splits_are_strictly_increasing(spark, ranges, values, expected):
    df = spark.createDataFrame([(float(v),) for v in values], "v double")
    records = Utils._get_group_counts_for_num_correlated_attr(
        entry("v", *ranges), df, Untouchable(), len(values), 0)
    assert [(r["feature_value"], r["total_count"]) for r in records] == expected


def test_date_and_decimal_columns(spark):
    df = spark.createDataFrame(
        [(datetime.date(2020, 1, 1 + i), decimal.Decimal(i) / 4) for i in range(8)],
        "d date, m decimal(10,2)")
    with pytest.raises(TypeError, match="'d' is of type date"):
        Utils._get_group_counts_for_num_correlated_attr(entry("d", [1, 2]), df, df, 8, 8)
    records = Utils._get_group_counts_for_num_correlated_attr(
        entry("m", [0, 0.75], [1.0, 1.75]), df, df, 8, 8)
    assert strip(records) == [([0, 0.75], 4, 4, 50.0), ([1.0, 1.75], 4, 4, 50.0)]


def test_numeric_range_failures(group):
    df, fav = group
    with pytest.raises(IndexError, match="a stored value of 'num' must be a range .* two bounds"):
        Utils._get_group_counts_for_num_correlated_attr(entry("num", [3]), df, fav, 8, 5)
    with pytest.raises(KeyError):
        Utils._get_group_counts_for_num_correlated_attr(
            {"feature": "num", "values": [{}]}, df, fav, 8, 5)
    with pytest.raises(AttributeError):
        Utils._get_group_counts_for_num_correlated_attr(None, df, fav, 8, 5)


# ---------------------------------------------------------------------------
# Entry
# ---------------------------------------------------------------------------

def test_entry_dispatches_by_column_type_and_logs(group, caplog):
    df, fav = group
    correlations = [entry("num", [10, 20]), entry("cat", "c"), entry("flag", False),
                    entry("num", [35, 40])]
    with caplog.at_level(logging.INFO, logger=LOGGER):
        counts = Utils.get_correlated_attr_group_counts("M", correlations, df, fav, 8, 5)
    # the repeated attribute keeps its first place and its later records
    assert list(counts) == ["num", "cat", "flag"]
    assert strip(counts["num"]) == [([35, 40], 1, 3, 37.5)]
    assert strip(counts["cat"]) == [("c", 3, 4, 50.0)]
    assert strip(counts["flag"]) == [(False, 2, 2, 25.0)]
    lines = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    assert lines[0] == "Calculating correlated attributes group counts for the protected attribute group M"
    assert lines[1].startswith("Time taken to calculate correlated attributes group counts for "
                               "the protected attribute group M is ")


def test_entry_leaves_the_callers_cached_frame_and_session_as_found(group, user_frame, left_as_found):
    df, fav = group
    held = user_frame(df)
    correlations = [entry("num", [10, 20], [35, 40]), entry("cat", "c", "a"), entry("flag", False)]
    with left_as_found(held):
        counts = Utils.get_correlated_attr_group_counts("M", correlations, held, held.filter("fav = 1"), 8, 5)
    assert counts == Utils.get_correlated_attr_group_counts("M", correlations, df, fav, 8, 5)


def test_entry_calls_through_the_class_and_times_in_seconds(group, caplog, monkeypatch):
    class Clock:
        readings = [1000, 2500]

        @classmethod
        def current_milli_time(cls):
            return cls.readings.pop(0)

    class Derived(Utils):
        @classmethod
        def _get_group_counts_for_cat_correlated_attr(cls, details, *args):
            return ["cat", details["feature"], args[2:]]

        @classmethod
        def _get_group_counts_for_num_correlated_attr(cls, details, *args):
            return ["num", details["feature"], args[2:]]

    monkeypatch.setattr(kestlow, "DateUtil", Clock)
    df, fav = group
    with caplog.at_level(logging.INFO, logger=LOGGER):
        counts = Derived.get_correlated_attr_group_counts(
            [20, 30], [entry("cat"), entry("fav")], df, fav, 8, 5)
    assert counts == {"cat": ["cat", "cat", (8, 5)], "fav": ["num", "fav", (8, 5)]}
    assert caplog.records[-1].getMessage().endswith(
        "protected attribute group [20, 30] is 1.5 seconds.")


def test_entry_edge_inputs(group, caplog):
    df, fav = group
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert Utils.get_correlated_attr_group_counts("F", [], df, fav, 8, 5) == {}
    assert len(caplog.records) == 2
    with pytest.raises(TypeError, match="group_correlations"):
        Utils.get_correlated_attr_group_counts("F", ({"feature": "cat"},), df, fav, 8, 5)
    # None is refused by name as a text is, before any line or Spark job
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        for wrong, got in ((None, "not None"), ("cat", "not str")):
            for frames in ((df, fav), (NoSpark(), NoSpark())):
                refused(lambda: Utils.get_correlated_attr_group_counts("F", wrong, *frames, 8, 5),
                        TypeError, "group_correlations", got)
    assert caplog.records == []
    with pytest.raises(TypeError, match="correlated_attr_details"):
        Utils._get_group_counts_for_cat_correlated_attr([("feature", "cat")], df, fav, 8, 5)


# ---------------------------------------------------------------------------
# Distribution rows
# ---------------------------------------------------------------------------

def test_distribution_rows():
    value = [10, 20]
    counts = {
        "A": [{"feature_value": "v", "fav_count": 3, "total_count": 10, "row_percent": 25.0}],
        "B": [],
        "C": [{"feature_value": value, "fav_count": 0, "total_count": 4, "row_percent": 0},
              {"fav_count": 1, "total_count": 1}],
    }
    rows = Utils.get_correlated_attr_dist_values("P", "G", counts, None)
    assert rows == [["P", "G", "A", "v", 3, 7, 25.0, None],
                    ["P", "G", "C", value, 0, 4, 0, None],
                    ["P", "G", "C", None, 1, 0, None, None]]
    assert rows[1][3] is value and type(rows[1][6]) is int
    assert Utils.get_correlated_attr_dist_values("P", "G", {}, "reference") == []


@pytest.mark.parametrize("args, error", [
    ((1, "G", {}, "t"), "protected_attr"),
    (("P", "G", [], "t"), "correlated_attr_counts"),
    (("P", "G", {}, 2), "protected_attr_group_type"),
])
def test_distribution_argument_types(args, error):
    with pytest.raises(TypeError, match=error):
        Utils.get_correlated_attr_dist_values(*args)


@pytest.mark.parametrize("counts, error", [
    (None, TypeError),
    ({"A": None}, TypeError),
    ({"A": [{"fav_count": 1}]}, TypeError),
    ({"A": ["x"]}, AttributeError),
])
def test_distribution_failures(counts, error):
    with pytest.raises(error):
        Utils.get_correlated_attr_dist_values("P", "G", counts, "t")


# ---------------------------------------------------------------------------
# Malformed input: a Python error naming what was wrong, never a crash
# ---------------------------------------------------------------------------

class OddFrame:
    """A frame whose schema is not (name, type) pairs."""
    dtypes = [("cat", "string"), "num"]


def num_counts(ranges, group_count=8, fav_count=5):
    def run(group):
        df, fav = group
        return Utils._get_group_counts_for_num_correlated_attr(
            {"feature": "num", "values": [{"feature_value": r} for r in ranges]}, df, fav,
            group_count, fav_count)
    return run


def cat_counts(entry_, group_count=8, fav_count=5):
    def run(group):
        df, fav = group
        return Utils._get_group_counts_for_cat_correlated_attr(entry_, df, fav, group_count,
                                                               fav_count)
    return run


@pytest.mark.parametrize("call, error, match", [
    (num_counts([[float("nan"), 3]]), ValueError, "correlated_attr_details.*NaN"),
    (num_counts([[1, float("nan")]]), ValueError, "correlated_attr_details.*NaN"),
    (num_counts([["a", "b"]]), TypeError, "correlated_attr_details.*must hold numbers"),
    (num_counts([[None, 3]]), TypeError, "correlated_attr_details"),
    (num_counts([[10 ** 400, 3]]), OverflowError, "int too large"),
    (num_counts([[9, 40]], group_count=np.array([8, 8])), ValueError, "ambiguous"),
    (num_counts([[1, 2]], fav_count=np.array([1, 2])), ValueError, "ambiguous"),
    (num_counts([7]), TypeError, "correlated_attr_details: a stored value of 'num' must be a range"),
    (num_counts([[[1, 2]]]), TypeError, "one range"),
    (cat_counts({"feature": "cat", "values": [{"feature_value": ["c"]}]}), TypeError,
     r"the stored value \['c'\] of 'cat' cannot be matched"),
    (cat_counts({"feature": "cat", "values": "ab"}), TypeError, "indices"),
    (cat_counts({"feature": "\udc80", "values": []}), ValueError,
     "correlated_attr_details.*Unicode"),
    (lambda group: Utils._get_group_counts_for_num_correlated_attr(
        {"feature": "\udc80", "values": [{"feature_value": [1, 2]}]}, *group, 8, 5), ValueError,
     "correlated_attr_details.*Unicode"),
    (cat_counts({"feature": "cat", "values": [{"feature_value": "c"}]}, group_count="8"),
     TypeError, "group_count must be the number of rows of group_df; got str '8'"),
    (lambda group: Utils.get_correlated_attr_group_counts(
        "G", [{"feature": "cat", "values": []}], OddFrame(), None, 8, 5), TypeError, "group_df"),
    (lambda group: Utils.get_correlated_attr_group_counts(
        "G", [entry("cat", "c"), "nope"], group[0], group[1], 8, 5), TypeError,
     "group_correlations item 1 must be a dictionary .* got str 'nope'"),
    (lambda group: Utils.get_correlated_attr_dist_values(
        "P", "G", {"A": [{"fav_count": 1, "total_count": "9"}]}, "t"), TypeError, "str"),
    (lambda group: Utils.get_correlated_attr_dist_values("P", "G", {"A": 5}, "t"), TypeError,
     "int"),
])
def test_malformed_inputs(group, call, error, match):
    with pytest.raises(error, match=match):
        call(group)


def test_failed_rows_release_what_they_built():
    class Record:
        """A record whose value look-up fails after the counts were read."""

        def get(self, key):
            if key == "feature_value":
                raise LookupError("no value")
            return {"total_count": 10 ** 30, "fav_count": 1}[key]

    counts = {"A": [Record()]}

    def fail_many(n):
        for _ in range(n):
            with pytest.raises(LookupError):
                Utils.get_correlated_attr_dist_values("P", "G", counts, "t")

    fail_many(100)
    before = sys.getallocatedblocks()
    fail_many(3000)
    assert sys.getallocatedblocks() - before < 300


def test_an_error_of_one_attribute_names_it(group):
    df, fav = group
    with pytest.raises(TypeError, match="must hold numbers") as caught:
        Utils.get_correlated_attr_group_counts(
            "G", [entry("cat", "c"), entry("num", ["a", "b"])], df, fav, 8, 5)
    assert caught.value.__notes__ == ["while counting the correlated attribute 'num' for the group 'G'"]


# ---------------------------------------------------------------------------
# Row counts and stored values that cannot be counted
# ---------------------------------------------------------------------------

class NoSpark:
    """A group frame whose every use but its schema fails the test: no job may run."""

    dtypes = [("cat", "string"), ("num", "double")]
    columns = ["cat", "num"]

    def select(self, *args):
        raise AssertionError("a Spark job was started")

    def __getattr__(self, name):
        raise AssertionError("the frame was used ({})".format(name))


@pytest.mark.parametrize("group_count, fav_count, error, words", [
    ("8", 5, TypeError, ["group_count must be the number of rows of group_df", "str '8'"]),
    (None, 5, TypeError, ["group_count", "NoneType"]),
    (8, b"5", TypeError, ["group_fav_count must be the number of rows of group_fav_df"]),
])
def test_row_counts_are_checked_before_any_job(group_count, fav_count, error, words):
    correlations = [entry("cat", "c"), entry("num", [10, 20])]
    calls = [
        lambda: Utils.get_correlated_attr_group_counts("G", correlations, NoSpark(), NoSpark(),
                                                       group_count, fav_count),
        lambda: Utils._get_group_counts_for_cat_correlated_attr(
            correlations[0], NoSpark(), NoSpark(), group_count, fav_count),
        lambda: Utils._get_group_counts_for_num_correlated_attr(
            correlations[1], NoSpark(), NoSpark(), group_count, fav_count),
    ]
    for call in calls:
        refused(call, error, *words)


def test_a_group_count_of_zero_is_taken_and_told(group):
    df, fav = group
    correlations = [entry("cat", "q"), entry("num", [10, 20], [90, 99])]
    for _ in range(2):
        with pytest.warns(ZerinHalvoWarning) as caught:
            counts = Utils.get_correlated_attr_group_counts("G", correlations, df, fav, 0, 5)
        assert counts["cat"] == [] and len(counts["num"]) == 1
        assert all(type(r["row_percent"]) is int and r["row_percent"] == 0
                   for records in counts.values() for r in records)
        # one warning per attribute whose rows carry stored values; none for
        # 'cat', whose one stored value no row carries
        assert [str(w.message) for w in caught if w.category is ZerinHalvoWarning] == [
            "group_count is 0 while rows of the group carry 1 stored value(s) of 'num': their "
            "row_percent is 0; pass the number of rows of group_df"]
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        Utils.get_correlated_attr_group_counts("G", correlations, df, fav, 8, 0)


# Counts no frame can have are taken as counts not above 0, as 0 is, and told
# once per attribute whose rows carry stored values.
@pytest.mark.parametrize("group_count, fav_count, taken_as, told", [
    (-1, 5, (0, 5), ["group_count is -1 while rows of the group carry 1 stored value(s) of "
                     "'num': their row_percent is 0; pass the number of rows of group_df"]),
    (float("nan"), 5, (0, 5), ["group_count is nan while rows"]),
    (np.float64("nan"), 5, (0, 5), ["group_count is nan while rows"]),
    (8, -2.0, (8, 0), ["group_fav_count is -2.0, which is taken as no favourable rows: the "
                       "fav_count of 'num' is 0 for its 1 stored value(s); pass the number of "
                       "rows of group_fav_df"]),
    (8, np.float64("nan"), (8, 0), ["group_fav_count is nan, which is taken"]),
])
def test_impossible_row_counts_are_taken_as_none_and_told(group, group_count, fav_count,
                                                          taken_as, told):
    df, fav = group
    correlations = [entry("cat", "q"), entry("num", [10, 20], [90, 99])]
    told_of_0 = (pytest.warns(ZerinHalvoWarning, match="group_count is 0 while") if taken_as[0] == 0
                 else contextlib.nullcontext())
    with told_of_0:
        expected = Utils.get_correlated_attr_group_counts("G", correlations, df, fav, *taken_as)
    for _ in range(2):
        with pytest.warns(ZerinHalvoWarning) as caught:
            counts = Utils.get_correlated_attr_group_counts("G", correlations, df, fav,
                                                            group_count, fav_count)
        assert counts == expected
        messages = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
        assert [w[:len(t)] for w, t in zip(messages, told)] == told
        assert len(messages) == len(told)


def test_an_attribute_without_stored_values_has_no_records_and_runs_no_job(spark, group):
    df, fav = group
    sc = spark.sparkContext

    def jobs_of(stored, group_id):
        sc.setJobGroup(group_id, "group counts")
        try:
            counts = Utils.get_correlated_attr_group_counts("G", [stored], df, fav, 8, 5)
        finally:
            sc.setLocalProperty("spark.jobGroup.id", None)
        return counts[stored["feature"]], list(sc.statusTracker().getJobIdsForGroup(group_id))

    assert jobs_of(entry("num"), "no-ranges") == ([], [])
    assert jobs_of(entry("cat"), "no-categories") == ([], [])
    records, jobs = jobs_of(entry("cat", "c"), "one-category")
    assert strip(records) == [("c", 3, 4, 50.0)] and jobs


class TextNumbers(NoSpark):
    dtypes = [("cat", "string"), ("num", "string")]


@pytest.mark.parametrize("name, col", [("num", "'num'"), ("a.b", "'`a.b`'"), ("*", "'`*`'")])
def test_ranges_over_a_column_held_as_text_are_refused_before_any_job(name, col):
    # (The entry takes a text column the categorical way, to this counter.)
    # The cast the message gives names the column as F.col reads it.
    with pytest.raises(TypeError) as raised:
        Utils._get_group_counts_for_cat_correlated_attr(entry(name, [10, 20], [20, 30]),
                                                        TextNumbers(), TextNumbers(), 8, 5)
    text = str(raised.value)
    assert "stored values of {!r} are ranges such as [10, 20]".format(name) in text
    assert "F.col({}).cast('double')".format(col) in text
