"""Categorical-numeric range constraint: learning on Spark with bucket columns,
the check (text-form keys, widened limits, ORed flags), JSON round trip."""
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.util.constants import ColumnType, ConstraintKind, ConstraintName
from zerin_halvo_utils.drift.batch.util.constraint_utils import (get_constraint_id,
                                                                  get_limits_with_buffer)
from zerin_halvo_utils.warnings import ZerinHalvoWarning

from helpers import same_number_key

CAT, CONT = ColumnType.CATEGORICAL, ColumnType.NUMERIC_CONTINUOUS


def target_column(name, splits, is_integer=False, tails=False):
    c = DataColumn(name, CONT)
    c.splits, c.is_integer, c.is_tails_discarded = list(splits), is_integer, tails
    return c


def training(spark, rows, schema, target, splits):
    """A training frame with the target's bucket column, as the batch learner adds it."""
    from pyspark.ml.feature import Bucketizer
    df = spark.createDataFrame(rows, schema)
    return Bucketizer(splits=[float(s) for s in splits], inputCol=target,
                      outputCol="{}_buckets".format(target), handleInvalid="keep").transform(df)


def learn(df, source, target, value_counts=None, count=None):
    src = DataColumn(source.name if hasattr(source, "name") else source, CAT)
    if value_counts is None:
        src.compute_stats(df, df.count(), 30)
    else:
        src.value_counts, src.count = value_counts, count
    c = CategoricalNumericRangeConstraint()
    c.learn_constraints(src, target, df, df.count())
    return c


def ranges(c):
    return {k: [(r["min"], r["max"], r["count"]) for r in v] for k, v in c.content["ranges"].items()}


def constraint(ranges_content, source="s", target="t"):
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": "cn", "kind": "two_column", "columns": [source, target],
                 "content": {"source_column": source, "target_column": target,
                             "ranges": ranges_content}})
    return c


# --- learning ----------------------------------------------------------------------

@pytest.mark.parametrize("tails, expected", [
    (False, {"a": [(0.0, 40.0, 40)], "b": [(10.0, 20.0, 3)]}),
    (True, {"a": [(10.0, 30.0, 20)], "b": [(10.0, 20.0, 3)]}),
])
def test_learning_over_buckets_with_and_without_tails(spark, tails, expected):
    rows = [("a", float(v)) for v in (5, 15, 25, 35) for _ in range(10)]
    rows += [("b", 15.0)] * 3 + [("a", None)] * 5  # rows without a target count nowhere
    df = training(spark, rows, "s string, t double", "t", [0, 10, 20, 30, 40])
    c = learn(df, "s", target_column("t", [0, 10, 20, 30, 40], tails=tails))
    assert (c.source_column, c.target_column, c.columns) == ("s", "t", ["s", "t"])
    assert c.id == get_constraint_id(constraint_name=ConstraintName.CAT_NUM_RANGE_CONSTRAINT,
                                     columns=["s", "t"])
    assert list(c.content) == ["source_column", "target_column", "ranges"]
    assert ranges(c) == expected and list(c.content["ranges"]) == ["a", "b"]
    assert c.constraint_learned is True


def test_frequent_values_integer_merging_and_column_names(spark):
    # 100 non-null source rows: 2 rows is exactly 2% (frequent), 1 row is not.
    rows = [(1, 1)] * 60 + [(1, 10)] * 37 + [(7, 1)] * 2 + [(9, 10)] + [(None, 5)] * 50
    df = training(spark, rows, "count int, frequency int", "frequency", [0, 3, 6, 25])
    # The integer target's threshold is ceil(0.1 * 25) = 3: [0, 3] and [6, 25] join.
    counts = dict(value_counts=pd.Series({1: 97, 7: 2, 9: 1}), count=100)
    c = learn(df, "count", target_column("frequency", [0, 3, 6, 25], is_integer=True), **counts)
    assert ranges(c) == {"1": [(0, 25, 97)], "7": [(0, 3, 2)]}
    d = learn(df, "count", target_column("frequency", [0, 3, 6, 25], is_integer=False), **counts)
    assert ranges(d) == {"1": [(0, 3, 60), (6, 25, 37)], "7": [(0, 3, 2)]}


def test_no_frequent_value_leaves_constraint_unlearned(spark):
    df = training(spark, [("a", 1.0)], "s string, t double", "t", [0, 1, 2])
    c = learn(df, "s", target_column("t", [0, 1, 2]), value_counts=pd.Series({"a": 1}), count=100)
    assert c.content == {"source_column": "s", "target_column": "t"}
    assert c.columns == ["s", "t"] and c.id and c.constraint_learned is False


@pytest.mark.parametrize("tails", [False, True])
def test_nan_target_ends_learning_with_index_error(spark, tails):
    rows = [("a", 1.0), ("a", float("nan")), ("b", 5.0), ("b", 15.0), ("b", 25.0)]
    df = training(spark, rows, "s string, t double", "t", [0, 10, 20, 30])
    c = CategoricalNumericRangeConstraint()
    src = DataColumn("s", CAT)
    src.compute_stats(df, 5, 30)
    with pytest.raises(IndexError):
        c.learn_constraints(src, target_column("t", [0, 10, 20, 30], tails=tails), df, 5)
    assert c.columns == ["s", "t"] and c.constraint_learned is False
    assert "ranges" in c.content  # the values before the failing one stay
    with pytest.raises(TypeError):
        c.learn_constraints(src, target_column("t", [0, 1]), df)


# --- check ---------------------------------------------------------------------------

def first_key(keys, value):
    """The key a source value meets: its text, or for a number the first key
    that spells the same number."""
    return next((k for k in keys if same_number_key(k, value, "range")), None)


def reference(c, payload, result):
    """The check's steps in plain pandas, key by key."""
    out = result[c.id].copy()
    df = payload.dropna(subset=c.columns)
    keys = [str(k) for k in c.content["ranges"]]  # a key that is no text by its text
    met = df[c.columns[0]].astype(object).map(lambda v: first_key(keys, v))
    for key, stored in c.content["ranges"].items():
        cond = met == str(key)
        for r in stored:
            lo, hi = get_limits_with_buffer(r["min"], r["max"])
            cond &= ~((df[c.columns[1]] >= lo) & (df[c.columns[1]] <= hi))
        out = out | cond.reindex(out.index, fill_value=False)
    return list(out.astype("int64"))


def run(c, payload, before=None):
    result = pd.DataFrame({c.id: before if before is not None else False}, index=payload.index)
    expected = reference(c, payload, result)
    c.check_violations(payload, result)
    assert list(result[c.id]) == expected
    return expected


def test_check_rules():
    c = constraint({"a": [{"min": 0, "max": 10, "count": 5}, {"min": 20, "max": 30, "count": 5}],
                    "3": [], "3.0": [{"min": 5, "max": 6, "count": 1}], "True": [{"min": 0, "max": 0, "count": 1}]})
    payload = pd.DataFrame({
        "s": ["a", "a", "a", "a", "a", "z", 3, "3", 3.0, 3.0, True, "A", None, "a"],
        "t": [-0.5, 10.5, 10.6, 25, 15, 99, 1, 1, 5.5, 6.06, 0, 99, 99, np.nan]})
    before = [False] * 5 + [True] + [False] * 6 + [True, True]
    #   limits widened by the buffer are inside; a source without a key never violates;
    #   an empty list flags its rows; a number meets the first key that spells it (3.0
    #   meets "3"); earlier flags and dropped rows keep their value
    assert run(c, payload, before) == [0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1]


@pytest.mark.parametrize("source, target", [
    (pd.Series(np.arange(200) % 7, dtype=np.int64), pd.Series(np.arange(200) * 0.37)),
    (pd.Series((np.arange(200) % 7) * 1.0), pd.Series(np.arange(200) % 40, dtype=np.int32)),
    (pd.Series(np.arange(200) % 7 > 2), pd.Series(np.arange(200) % 40, dtype=np.uint16)),
    (pd.Series([str(i % 7) for i in range(200)], dtype="category"),
     pd.Series([None if i % 11 == 0 else i % 40 for i in range(200)], dtype="Int64")),
    (pd.Series([i % 7 if i % 2 else str(i % 7) for i in range(200)], dtype=object),
     pd.Series([float(i % 40) if i % 3 else i % 40 for i in range(200)], dtype=object)),
])
def test_check_matches_plain_pandas_on_typed_columns(source, target):
    c = constraint({"1": [{"min": 0, "max": 10, "count": 1}], "2.0": [{"min": 5, "max": 30, "count": 1}],
                    "True": [{"min": 3, "max": 12, "count": 1}], "4": [], 5: []})
    payload = pd.DataFrame({"s": source, "t": target}, index=np.arange(200)[::-1] * 3)
    flags = run(c, payload, before=np.arange(200) % 13 == 0)
    assert 0 < sum(flags) < 200


def test_check_failures():
    c = constraint({"a": [{"min": 0, "max": 1, "count": 1}]})
    payload = pd.DataFrame({"s": ["a", "b"], "t": [5, 5]})
    with pytest.raises(KeyError):  # result frame without the constraint's column
        c.check_violations(payload, pd.DataFrame({"x": [0, 0]}))
    empty = constraint({})
    empty.check_violations(payload, pd.DataFrame({"x": [0, 0]}).assign(cn=[True, False]))
    bare = CategoricalNumericRangeConstraint()
    bare.from_json({"kind": "two_column", "id": "cn", "columns": ["s", "t"],
                    "content": {"source_column": "s"}})
    with pytest.raises(KeyError, match="'cn' cannot be checked.*'ranges'"):
        bare.check_violations(payload, pd.DataFrame({"cn": [False, False]}))


# Stored content that the check could not use is refused when it is read,
# naming the constraint and the key.
@pytest.mark.parametrize("ranges, error, words", [
    ("a", TypeError, "'ranges' must be a dictionary"),
    ([["a", [{"min": 0, "max": 1}]]], TypeError, "'ranges' must be a dictionary"),
    ({"a": {"min": 0, "max": 1}}, TypeError, "'ranges' of 'a' must be a list"),
    ({"a": [{"min": 0, "max": 1}], "b": [{"max": 1}]}, KeyError, "'ranges' of 'b' item 0 has no 'min'"),
    ({"a": [(0, 1)]}, TypeError, "'ranges' of 'a' item 0 must be a dictionary"),
    ({"a": [{"min": None, "max": 1, "count": 1}]}, TypeError,
     "content 'ranges' of 'a' item 0 'min' must be a number, not NoneType"),
    ({"a": [{"min": 0, "max": 1, "count": 1}, {"min": 2, "max": "3", "count": 1}]}, TypeError,
     "'ranges' of 'a' item 1 'max' must be a number, not str"),
    ({"a": [{"min": 0, "max": 1, "count": "1"}]}, TypeError, "'count' must be a number, not str"),
    ({None: [{"min": 0, "max": 1}]}, TypeError, "'ranges' key None must be a category value"),
    ({"a": None}, TypeError, "'ranges' of 'a' must be a list of ranges, not NoneType"),
])
def test_unusable_content_is_refused(ranges, error, words):
    with pytest.raises(error, match="constraint 'cn'.*" + words):
        constraint(ranges)


# The check reads both column names from "columns"; the names of the content
# are written as "columns" by to_json, so they are texts or None.
@pytest.mark.parametrize("columns, names, error, words", [
    (["s"], ("s", "t"), IndexError, "'columns' has no item 1"),
    (["s", 5], ("s", "t"), TypeError, "'columns' item 1 must be a text, not int"),
    (None, ("s", "t"), TypeError, "'columns' must be a list of column names, not NoneType"),
    (["s", "t"], (1, "t"), TypeError, "content 'source_column' must be a text or None, not int"),
])
def test_unusable_column_names_are_refused(columns, names, error, words):
    with pytest.raises(error, match="constraint 'cn': " + words):
        CategoricalNumericRangeConstraint().from_json(
            {"id": "cn", "kind": "two_column", "columns": columns,
             "content": {"source_column": names[0], "target_column": names[1],
                         "ranges": {"a": [{"min": 0, "max": 1, "count": 1}]}}})
    # Without ranges nothing is checked: what a new constraint writes is read.
    fresh = CategoricalNumericRangeConstraint()
    fresh.from_json(CategoricalNumericRangeConstraint().to_json())
    assert fresh.columns == [None, None] and fresh.constraint_learned


# The two columns read together must be equally long: a payload given as a
# mapping of columns is refused otherwise (never a read past a column's end).
def test_mapping_payloads():
    c = constraint({"a": [{"min": 0, "max": 1, "count": 1}]})
    result = pd.DataFrame({"cn": [False, False, False]}, index=[7, 8, 9])
    c._check_violations({"s": pd.Series(["a", "a", "b"], index=[7, 8, 9]),
                         "t": pd.Series([5, 1, 5], index=[7, 8, 9])}, result)
    assert list(result["cn"]) == [True, False, False]
    for source, target in [(pd.Series(["a"] * 1000), pd.Series([5.0])),
                           (["a"], [5.0, 6.0])]:
        result = pd.DataFrame({"cn": [False]})
        with pytest.raises(ValueError, match="'s' .* and 't' .* differ in length"):
            c._check_violations({"s": source, "t": target}, result)
        assert list(result["cn"]) == [False]
    with pytest.raises(TypeError, match="payload must be a pandas DataFrame, not dict"):
        c.check_violations({"s": ["a"], "t": [5.0]}, pd.DataFrame({"cn": [False]}))


# --- JSON ------------------------------------------------------------------------------

def test_json_forms_and_round_trip():
    fresh = CategoricalNumericRangeConstraint()
    assert list(vars(fresh))[-2:] == ["source_column", "target_column"]
    assert fresh.to_json() == {"name": ConstraintName.CAT_NUM_RANGE_CONSTRAINT.value, "id": None,
                               "kind": ConstraintKind.TWO_COLUMN.value, "columns": [None, None],
                               "content": {}}
    c = constraint({"1": [{"min": 0, "max": 10, "count": 1}]})
    j = c.to_json()
    assert j["columns"] == ["s", "t"] and j["columns"] is not c.columns and j["content"] is c.content
    back = CategoricalNumericRangeConstraint()
    back.from_json(json.loads(json.dumps(j)))
    assert (back.source_column, back.target_column, back.constraint_learned) == ("s", "t", True)
    payload = pd.DataFrame({"s": [1, 1, 2], "t": [5, 50, 50]})
    assert run(back, payload) == run(c, payload) == [0, 1, 0]
    partial = CategoricalNumericRangeConstraint()
    partial.from_json({"kind": "two_column", "content": {}})
    assert partial.source_column is None and partial.target_column is None


def test_float_source_of_categories_learned_from_integers():
    c = constraint({"30": [{"min": 0, "max": 10, "count": 5}], "40": [{"min": 0, "max": 10, "count": 5}],
                    str(2 ** 53 + 1): [{"min": 0, "max": 10, "count": 5}]},
                   source="age", target="income")
    # 50 shifted rows whose source pandas made float: checked as the integers are
    payload = pd.DataFrame({"age": [30, None] * 25, "income": [1000.0] * 50})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for form in (payload, payload.astype({"age": "Int64"})):
            result = pd.DataFrame({"cn": 0}, index=payload.index)
            c.check_violations(form, result)
            assert result["cn"].sum() == 25
        assert [w for w in caught if w.category is ZerinHalvoWarning] == []
        # an id past 2**53 lost its last digit as a float: not checked, and told
        ids = pd.DataFrame({"age": [float(2 ** 53 + 1), 30.0], "income": [1000.0] * 2})
        result = pd.DataFrame({"cn": [0, 0]})
        c.check_violations(ids, result)
        assert list(result["cn"]) == [0, 1]
    (message,) = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert message == (
        "payload column 'age' holds floats (float64), which hold whole numbers exactly only up to "
        "2**53, while constraint 'cn' was learned from whole numbers as large: 9007199254740992.0 "
        "matches none of its keys, so such rows are not checked against the ranges learned for "
        "the key. pandas makes an integer column float when it holds a missing value; keep such "
        "numbers whole as pandas' Int64 where the column is read or built (read_csv(..., "
        "dtype={'age': \"Int64\"}))")
