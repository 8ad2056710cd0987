"""Categorical-categorical distribution constraint: rare combinations learned on
Spark (thresholds, truncation, missing pairs), the check under Python equality,
JSON round trip."""
import json

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.util.constants import (CATEGORY_PROPORTION_THRESHOLD, ColumnType,
                                                          ConstraintKind, ConstraintName)
from zerin_halvo_utils.drift.batch.util.constraint_utils import get_constraint_id

CAT = ColumnType.CATEGORICAL


def column(name, value_counts=None, df=None):
    c = DataColumn(name, CAT)
    if value_counts is None:
        c.compute_stats(df, df.count(), 30)
    else:
        c.value_counts = pd.Series(value_counts, name="frequency")
    return c


def reference(src, tgt, pairs, total_rows):
    """The learning steps in plain pandas: supports, outer product, pivot, thresholds
    (a pair missing from the pivot counts 0)."""
    ss, ts = src.value_counts / total_rows, tgt.value_counts / total_rows
    expected = (pd.DataFrame(np.outer(ss, ts), index=ss.index, columns=ts.index)
                * total_rows * CATEGORY_PROPORTION_THRESHOLD).astype(int)
    actual = pairs.dropna().groupby(list(pairs.columns)).size()
    out = []
    for s, row in expected.iterrows():
        cands = row[(row > 2) & (row < 0.02 * total_rows)]
        rare = [t for t in cands.index if cands[t] > actual.get((s, t), 0)]
        if rare:
            out.append({"source_value": s, "target_values": rare})
    return out


def learn(spark, rows, names, total_rows, src_counts=None, tgt_counts=None):
    df = spark.createDataFrame(rows, "`{}` string, `{}` string".format(*names))
    src, tgt = column(names[0], src_counts, df), column(names[1], tgt_counts, df)
    c = CatCatDistributionConstraint()
    c.learn_constraints(src, tgt, df, total_rows)
    pairs = pd.DataFrame(rows, columns=list(names))
    assert c.content.get("rare_combinations", []) == reference(src, tgt, pairs, total_rows)
    return c


def test_learning_records_in_value_count_order(spark):
    # 1024 rows: supports are powers of two, so the expected counts are exact.
    rows = ([("x", "p")] * 501 + [("x", "q")] * 11 + [("y", "p")] * 11 + [("y", "q")] * 245
            + [("y", "r")] * 256)
    c = learn(spark, rows, ("a", "b"), 1024)
    # expected x/q and x/r: 12 (x/p 25 is above 2% of the rows); actual 11 and 0 (r never with x)
    assert c.content == {"source_column": "a", "target_column": "b",
                         "rare_combinations": [{"source_value": "x", "target_values": ["q", "r"]}]}
    assert (c.source_column, c.target_column, c.columns, c.constraint_learned) == ("a", "b", ["a", "b"], True)
    assert c.id == get_constraint_id(constraint_name=ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT,
                                     columns=["a", "b"])


@pytest.mark.parametrize("total_rows, expected", [
    # 2.99 truncates to 2 (no candidate), 3.01 to 3; an actual count equal to the
    # expected one is not rare; 20.25 is not below the bound 20
    (1000, [{"source_value": "a", "target_values": ["t2"]}, {"source_value": "c", "target_values": ["t1"]}]),
    # with 1010 rows the bound is 20.2 and 20.05 truncates to 20, a candidate
    (1010, [{"source_value": "a", "target_values": ["t2"]}, {"source_value": "c", "target_values": ["t1", "t2"]}]),
])
def test_candidate_bounds_and_truncation(spark, total_rows, expected):
    rows = [("a", "t1")] * 3 + [("a", "t2")] + [("b", "t2")] * 14 + [("c", "t2")] * 5
    c = learn(spark, rows, ("s", "t"), total_rows, {"a": 301, "b": 299, "c": 405}, {"t1": 100, "t2": 500})
    assert c.content["rare_combinations"] == expected


def test_source_without_target_rows_counts_zero_and_any_column_name(spark):
    # "z" only occurs with a null target: it is missing from the actual counts.
    rows = [("x", "p")] + [("x", "q")] * 50 + [("z", None)] * 3
    c = learn(spark, rows, ("count", "frequency"), 1000, {"x": 410, "z": 410}, {"p": 100, "q": 300})
    assert c.content["rare_combinations"] == [{"source_value": "x", "target_values": ["p"]},
                                              {"source_value": "z", "target_values": ["p", "q"]}]


def test_nothing_rare_leaves_constraint_unlearned(spark):
    c = learn(spark, [("x", "p")] * 10, ("s", "t"), 10)
    assert c.content == {"source_column": "s", "target_column": "t"}
    assert c.constraint_learned is False and c.to_json()["content"] is c.content
    with pytest.raises(AttributeError):  # value counts never computed
        CatCatDistributionConstraint().learn_constraints(DataColumn("s", CAT), DataColumn("t", CAT), None, 1)


@pytest.mark.parametrize("total_rows", [0, float("inf"), float("nan")])
def test_row_count_without_finite_expected_counts_is_refused(spark, total_rows):
    # Expected counts that are not finite have no whole number to compare.
    df = spark.createDataFrame([("x", "p")] * 4, "s string, t string")
    with pytest.raises(ValueError, match="total_rows .* not finite"):
        CatCatDistributionConstraint().learn_constraints(column("s", {"x": 4}), column("t", {"p": 4}),
                                                         df, total_rows)


# --- check -----------------------------------------------------------------------------

def constraint(records, source="s", target="t"):
    c = CatCatDistributionConstraint()
    content = {"source_column": source, "target_column": target}
    if records is not None:
        content["rare_combinations"] = records
    c.from_json({"id": "cc", "kind": "two_column", "columns": [source, target], "content": content})
    return c


def same(a, b):
    """Equality as the check reads values: booleans kept apart from numbers."""
    return isinstance(a, (bool, np.bool_)) == isinstance(b, (bool, np.bool_)) and a == b


def check_reference(c, payload, result):
    out = result[c.id].copy()
    df = payload.dropna(subset=c.columns)
    for r in c.content["rare_combinations"]:
        match = pd.Series([same(s, r["source_value"]) and any(same(t, v) for v in r["target_values"])
                           for s, t in zip(df[c.source_column], df[c.target_column])],
                          index=df.index, dtype=bool)
        out = out | match.reindex(out.index, fill_value=False)
    return list(out.astype("int64"))


RECORDS = [{"source_value": 3, "target_values": ["u", 1.0]},
           {"source_value": "a", "target_values": ["b", 2]},
           {"source_value": 2.5, "target_values": [True]}]


@pytest.mark.parametrize("source, target", [
    ([3, 3.0, True, 1, "3", "a", "a", 2.5, None], ["u", 1, 1, "u", 1, "b", "c", 1.0, "u"]),
    (np.array([3, 3, 1, 2, 3, 4], dtype=np.int64), np.array([1.0, 2.0, 1.0, 1.0, np.nan, 1.0])),
    (np.array([3.0, 2.5, 2.5, 3.0000001, 3.0]), np.array([1, 1, 0, 1, 1], dtype=np.int32)),
    (np.array([True, True, False]), np.array([True, False, True])),
    (pd.array([3, None, 3], dtype="Int64"), pd.Categorical(["u", "u", "x"])),
])
@pytest.mark.filterwarnings(  # forms no key is of: told, checked in test_value_forms_checks.py
    "ignore:payload column .* meets none of the keys of constraint:zerin_halvo_utils.warnings.ZerinHalvoWarning")
def test_check_under_python_equality(source, target):
    c = constraint(RECORDS)
    payload = pd.DataFrame({"s": source, "t": target})
    payload.index = payload.index[::-1] + 5
    before = np.arange(len(payload)) % 4 == 1
    result = pd.DataFrame({"cc": before}, index=payload.index)
    expected = check_reference(c, payload, result)
    c.check_violations(payload, result)
    assert list(result["cc"]) == expected


def test_check_specific_rows_and_failures():
    c = constraint(RECORDS)
    payload = pd.DataFrame({"s": [3, 3, "a", None], "t": ["u", "x", 2.0, "u"]})
    result = pd.DataFrame({"cc": [False, True, False, True]})
    c.check_violations(payload, result)
    # a match, an earlier flag kept, a match by value (2 == 2.0), a dropped row kept
    assert list(result["cc"]) == [1, 1, 1, 1]

    unchanged = pd.DataFrame({"x": [0, 0, 0, 0]})
    constraint([])._check_violations(payload, unchanged)  # no record: nothing is read or written
    with pytest.raises(KeyError, match="rare_combinations"):
        constraint(None).check_violations(payload, pd.DataFrame({"cc": [False] * 4}))
    with pytest.raises(KeyError):
        c.check_violations(payload, unchanged)


# Stored content that the check could not use is refused when it is read,
# naming the constraint and the key.
@pytest.mark.parametrize("records, error, words", [
    ("x:y", TypeError, "'rare_combinations' must be a list"),
    ({"source_value": 3, "target_values": ["u"]}, TypeError, "'rare_combinations' must be a list"),
    ([RECORDS[0], {"target_values": ["x"]}], KeyError, "item 1 has no 'source_value'"),
    ([{"source_value": 3}], KeyError, "item 0 has no 'target_values'"),
    ([{"source_value": 3, "target_values": "u"}], TypeError, "item 0 'target_values' must be a list"),
    ([[3, ["u"]]], TypeError, "item 0 must be a dictionary"),
    ([{"source_value": None, "target_values": ["u"]}], TypeError,
     "content 'rare_combinations' item 0 'source_value' must be a category value, not NoneType"),
    ([{"source_value": 3, "target_values": ["u", None]}], TypeError,
     "item 0 'target_values' item 1 must be a category value, not NoneType"),
    ([{"source_value": [3], "target_values": ["u"]}], TypeError, "'source_value' must be a category value, not list"),
    ([{"source_value": 3, "target_values": [{"u": 1}]}], TypeError, "item 0 must be a category value, not dict"),
])
def test_unusable_content_is_refused(records, error, words):
    with pytest.raises(error, match="constraint 'cc'.*" + words):
        constraint(records)


# The check reads the content's names (source and target) and the base's
# null filter reads "columns": a document holding records must give both as
# texts; one without records (nothing rare was found) need not.
@pytest.mark.parametrize("content, columns, error, words", [
    ({"target_column": "t"}, ["s", "t"], KeyError, "content has no 'source_column'"),
    ({"source_column": "s", "target_column": None}, ["s", "t"], TypeError,
     "content 'target_column' must be a text, not NoneType"),
    ({"source_column": "s", "target_column": "t"}, ["s", None], TypeError,
     "'columns' item 1 must be a text, not NoneType"),
    ({"source_column": "s", "target_column": "t", "rare_combinations": None}, ["s", "t"], TypeError,
     "content 'rare_combinations' must be a list of records, not NoneType"),
])
def test_unusable_column_names_are_refused(content, columns, error, words):
    content = dict({"rare_combinations": RECORDS}, **content)
    c = CatCatDistributionConstraint()
    with pytest.raises(error, match="constraint 'cc': " + words):
        c.from_json({"id": "cc", "kind": "two_column", "columns": columns, "content": content})
    assert c.constraint_learned is False
    empty = CatCatDistributionConstraint()
    empty.from_json({"id": "cc", "kind": "two_column", "columns": [],
                     "content": {"rare_combinations": []}})
    assert empty.rare_combinations == [] and empty.source_column is None


def test_mapping_payloads():
    c = constraint(RECORDS)
    result = pd.DataFrame({"cc": [False, False]})
    c._check_violations({"s": pd.Series([3, 3]), "t": pd.Series(["u", "x"])}, result)
    assert list(result["cc"]) == [True, False]
    for source, target in [(pd.Series([3] * 1000), pd.Series(["u"])), ([3], ["u", "u"])]:
        result = pd.DataFrame({"cc": [False]})
        with pytest.raises(ValueError, match="'s' .* and 't' .* differ in length"):
            c._check_violations({"s": source, "t": target}, result)
        assert list(result["cc"]) == [False]


# --- JSON --------------------------------------------------------------------------------

def test_json_forms_and_round_trip():
    fresh = CatCatDistributionConstraint()
    assert (fresh.name, fresh.kind, fresh.source_column, fresh.target_column) == (
        ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT, ConstraintKind.TWO_COLUMN, None, None)
    assert not hasattr(fresh, "rare_combinations")
    assert fresh.to_json() == {"name": ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT.value,
                               "id": None, "kind": "two_column", "columns": [], "content": {}}
    c = constraint(RECORDS)
    j = c.to_json()
    assert j["columns"] is c.columns and j["content"] is c.content
    back = CatCatDistributionConstraint()
    back.from_json(dict(json.loads(json.dumps(j)), name="other_kind"))
    assert back.name is ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT
    assert back.rare_combinations == back.content["rare_combinations"] and back.constraint_learned
    payload = pd.DataFrame({"s": [3, "a", 2.5, 2.5], "t": [1, "b", True, 1]})
    flags = []
    for k in (c, back):
        result = pd.DataFrame({"cc": False}, index=payload.index)
        k.check_violations(payload, result)
        flags.append(list(result["cc"]))
    assert flags[0] == flags[1] == [1, 1, 1, 0]  # 1 is no boolean
    assert constraint(None).rare_combinations is None
    with pytest.raises(TypeError, match="json_obj"):
        CatCatDistributionConstraint().from_json([("id", 1)])
    with pytest.raises(AttributeError):
        CatCatDistributionConstraint().from_json(None)
    no_content = CatCatDistributionConstraint()
    with pytest.raises(TypeError, match="content must be a dictionary, not NoneType"):
        no_content.from_json({"kind": "two_column"})


# Malformed arguments of the check: a Python error naming what was wrong.
@pytest.mark.parametrize("payload, result, words", [
    (None, pd.DataFrame({"cc": [False]}), "payload must be a pandas DataFrame"),
    ([(3, "u")], pd.DataFrame({"cc": [False]}), "payload must be .* not list"),
    (pd.DataFrame({"s": [3], "t": ["u"]}), None, "result_df must be a pandas DataFrame"),
    (pd.DataFrame({"s": [3], "t": ["u"]}), [False], "result_df must be a pandas DataFrame"),
])
def test_malformed_check_arguments(payload, result, words):
    with pytest.raises(TypeError, match=words):
        constraint(RECORDS)._check_violations(payload, result)


def test_a_column_name_without_a_utf8_form_is_a_unicode_error(spark):
    # A name Spark could never have been given is refused by Python's own
    # encoding error before any query is built.
    df = spark.createDataFrame([("x", "p")], "s string, t string")
    src = column("\udc80s", {"x": 500})
    tgt = column("t", {"p": 500})
    with pytest.raises(UnicodeEncodeError):
        CatCatDistributionConstraint().learn_constraints(src, tgt, df, 1000)
