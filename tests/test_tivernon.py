"""The online numeric distribution constraint: learning, JSON, and the outlier check."""

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.constraints.umberlade import DataConstraint
from service.core.constraints.util import is_distribution_outlier
from helpers import OUTLIER_RULES, run_with_outlier_rule

DIST = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -3.0, "upper": 3.0}


def column(data, name="x", percentiles=None):
    c = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    c.compute_stats(data[name])
    if percentiles is not None:
        c.percentiles = percentiles
    return c


def made(distribution=DIST):
    c = NumericDistributionConstraint()
    content = {} if distribution is None else {"distribution": distribution}
    c.from_json({"id": "d1", "kind": "single_column", "columns": ["x"], "content": content})
    return c


def test_construction_and_learning_states():
    c = NumericDistributionConstraint()
    assert isinstance(c, DataConstraint)
    assert (c.name, c.kind, c.distribution, c.content, c.constraint_learned) == (
        ConstraintName.TIVERNON, ConstraintKind.SINGLE_COLUMN, {}, {}, False)
    rng = np.random.default_rng(1)
    data = pd.DataFrame({"x": rng.normal(5, 1, 400), "empty": np.nan})
    c.learn_constraints(column(data, "empty"), data)  # all null: nothing changes
    assert (c.columns, c.distribution, c.content, c.constraint_learned) == (["empty"], {}, {}, False)
    c.learn_constraints(column(data), data)
    fitted = c.distribution
    assert c.constraint_learned is True and c.content["distribution"] is fitted
    assert fitted["lower"] < 3 and fitted["upper"] > 7
    # Outlier removal that leaves nothing: no fit, the first fit stays stored.
    c.learn_constraints(column(data, percentiles=[100.0, 100.0, 100.0]), data)
    assert c.distribution is None
    assert c.content["distribution"] is fitted and c.constraint_learned is True
    fresh = NumericDistributionConstraint()
    fresh.learn_constraints(column(data, percentiles=[100.0, 100.0, 100.0]), data)
    assert fresh.distribution is None and fresh.content == {} and not fresh.constraint_learned
    with pytest.raises(KeyError):
        fresh.learn_constraints(DataColumn("nope", ColumnType.NUMERIC_CONTINUOUS), data)
    assert fresh.columns == ["nope"]


def test_json_shares_the_constraints_own_objects():
    c = made()
    out = c.to_json()
    assert list(out) == ["name", "id", "kind", "columns", "content"]
    assert (out["name"], out["id"], out["kind"]) == ("numeric_distribution_constraint", "d1",
                                                     "single_column")
    assert out["columns"] is c.columns and out["content"] is c.content
    assert c.distribution is DIST
    assert made(None).distribution is None


def test_outliers_flag_their_scoring_ids(check):
    result = pd.DataFrame({"scoring_id": [10, 11, 10, 12], "d1": [0, 0, 0, 1]})
    info, result = check(made(), [5.0, 0.5, -4.0], ids=[10, 11, 13], result=result)
    assert list(result["d1"]) == [1, 0, 1, 1]
    assert info == {"message_code": "VYKDD9002E", "constraint_id": "d1",
                    "constraint_name": "numeric_distribution_constraint", "columns": ["x"]}


@pytest.mark.parametrize("c, values", [
    (made(), [0.0, 1.0, -2.9]),   # no outlier
    (made(), []),                  # empty payload
])
def test_nothing_flagged(c, values, check):
    result = pd.DataFrame({"scoring_id": [0]})
    info, result = check(c, values, result=result)
    assert info == {} and list(result.columns) == ["scoring_id"]


def test_repeated_index_labels_do_not_hide_outliers(check):
    _, result = check(made(), [0.0, 9.0], index=["k", "k"])
    assert list(result["d1"]) == [0, 1]


@pytest.mark.parametrize("dtype", ["float64", "float32", "float16", "int64", "uint16", "object"])
@pytest.mark.parametrize("distinct", [True, False])
def test_flags_match_a_per_value_reference(dtype, distinct, check):
    # Many repeats share one call per value; mostly distinct values are each
    # tested; NaN and -0.0 reach the outside test like any other value.
    rng = np.random.default_rng(7)
    n = 20000
    raw = rng.normal(0, 2, n) if distinct else rng.integers(-5, 6, n).astype(float)
    if dtype.startswith("float"):
        raw[::97] = np.nan
        raw[::101] = -0.0
        values = raw.astype(dtype)
    elif dtype == "object":
        values = pd.Series(raw, dtype=object)
    else:
        values = np.abs(np.nan_to_num(raw)).astype(dtype)
    expected = [is_distribution_outlier(v, DIST) for v in pd.Series(values).tolist()]
    _, result = check(made(), values)
    assert list(result["d1"] == 1) == expected


def test_failures():
    c = NumericDistributionConstraint()
    with pytest.raises(IndexError):  # never learned: no column
        c._check_violations(pd.DataFrame({"x": [1.0]}), pd.DataFrame())
    # learned without a fit: nothing to check; read back without one: refused
    c.columns = ["x"]
    assert c._check_violations(pd.DataFrame({"x": [100.0]}), pd.DataFrame()) == {}
    result = pd.DataFrame({"scoring_id": [0], "d1": [0]})
    with pytest.raises(KeyError, match="'d1' cannot be checked.*'distribution'"):
        made(None)._check_violations(pd.DataFrame({"x": [100.0], "scoring_id": [0]}), result)
    assert list(result["d1"]) == [0]
    with pytest.raises(KeyError):
        made()._check_violations(pd.DataFrame({"y": [1.0]}), pd.DataFrame())
    result = pd.DataFrame({"d1": [0]})
    with pytest.raises(KeyError):
        made()._check_violations(pd.DataFrame({"x": [99.0]}), result)
    assert list(result["d1"]) == [0]


@pytest.mark.parametrize("content, words", [
    ({"distribution": "norm(0, 1)"}, "content 'distribution' must be a dictionary, not str"),
    ({"distribution": [0.0, 1.0]}, "content 'distribution' must be a dictionary, not list"),
    ({"distribution": None}, "content 'distribution' must be a dictionary, not NoneType"),
    (None, "its content must be a dictionary"),
    ({"distribution": dict(DIST, lower=None)}, "content 'distribution' 'lower' must be a number, not NoneType"),
    ({"distribution": dict(DIST, upper="3.0")}, "'distribution' 'upper' must be a number, not str"),
    ({"distribution": dict(DIST, name=3)}, "'distribution' 'name' must be a text, not int"),
    ({"distribution": dict(DIST, parameters="0 1")}, "'parameters' must be a list of numbers, not str"),
    ({"distribution": dict(DIST, parameters=[0.0, None])}, "'parameters' item 1 must be a number, not NoneType"),
    ({"distribution": dict(DIST, p_value=[0.5])}, "'p_value' must be a number, not list"),
])
def test_unusable_content_is_refused(content, words):
    c = NumericDistributionConstraint()
    with pytest.raises(TypeError, match="constraint 'd1'.*" + words):
        c.from_json({"id": "d1", "kind": "single_column", "columns": ["x"], "content": content})
    assert c.constraint_learned is False


# The bounds the outlier test reads must be there; the rest of a fitted
# distribution is optional. The column a check reads is a text.
@pytest.mark.parametrize("distribution, columns, error, words", [
    ({k: v for k, v in DIST.items() if k != "lower"}, ["x"], KeyError,
     "content 'distribution' has no 'lower'"),
    ({"lower": 0, "upper": 1}, [], IndexError, "'columns' has no item 0"),
    ({"lower": 0, "upper": 1}, [7], TypeError, "'columns' item 0 must be a text, not int"),
])
def test_missing_bounds_and_column_names_are_refused(distribution, columns, error, words):
    with pytest.raises(error, match="constraint 'd1': " + words):
        NumericDistributionConstraint().from_json(
            {"id": "d1", "kind": "single_column", "columns": columns,
             "content": {"distribution": distribution}})
    c = made({"lower": np.int64(0), "upper": np.float32(10)})
    assert c.to_json()["content"]["distribution"]["upper"] == 10


def test_what_to_json_writes_is_read_back():
    for c in (made(), NumericDistributionConstraint()):
        back = NumericDistributionConstraint()
        back.from_json(c.to_json())
        assert back.to_json()["content"] == c.to_json()["content"]


def test_mapping_payloads():
    result = pd.DataFrame({"scoring_id": [0, 1], "d1": 0})
    made()._check_violations({"x": [9.0, 0.0], "scoring_id": [0, 1], "a": [], "b": []}, result)
    assert list(result["d1"]) == [1, 0]
    with pytest.raises(ValueError, match="'x' \\(3 rows\\) and 'scoring_id' \\(1 rows\\)"):
        made()._check_violations({"x": [9.0, 9.0, 9.0], "scoring_id": [0]}, result)


# The native comparison must follow the outside test's own rule, whatever it
# is; errors of the test other than a refused value are never swallowed.
RULES = dict(OUTLIER_RULES, odd_values="value == value and int(value) % 2 == 1")


@pytest.mark.parametrize("rule", sorted(RULES))
def test_follows_the_outside_outlier_rule(rule):
    run_with_outlier_rule(RULES[rule], """
        from service.core.constraints.tivernon import NumericDistributionConstraint
        c = NumericDistributionConstraint()
        d = {{"name": "norm", "lower": 0.0, "upper": 10.0}}
        c.from_json({{"id": "d", "kind": "single_column", "columns": ["x"],
                     "content": {{"distribution": d}}}})
        values = np.array([0, 3, 4, 10, 15, -2, 7] * 50, dtype=np.int64)
        with_nan = np.append(values.astype(float), np.nan)  # left out by the base
        for payload_values, check in [(values, c._check_violations),
                                      (values.astype(float), c._check_violations),
                                      (values, c.check_violations),
                                      (with_nan, c.check_violations)]:
            result = pd.DataFrame({{"scoring_id": range(len(payload_values)), "d": 0}})
            try:
                expected = [v == v and bool(is_distribution_outlier(v, d))
                            for v in payload_values.tolist()]
            except RuntimeError:
                expected = RuntimeError
            try:
                check(pd.DataFrame({{"x": payload_values,
                                    "scoring_id": range(len(payload_values))}}), result)
            except RuntimeError:
                assert expected is RuntimeError
                continue
            assert list(result["d"] == 1) == expected, (list(result["d"]), expected)
    """)


@pytest.mark.parametrize("ids, result_ids", [
    ([10, 11, 13], [10, 11, 10, 12]),                                   # int64 on both sides
    (["a", "b", "c"], ["a", "b", "a", "z"]),                            # texts
    (np.array([10, 11, 13], dtype=np.int32), [10, 11, 10, 12]),          # other integer widths
    ([10.0, 11.0, 13.0], [10, 11, 10, 12]),                             # equal numbers
])
def test_scoring_ids_of_any_type(ids, result_ids, check):
    result = pd.DataFrame({"scoring_id": result_ids, "d1": [0, 0, 0, 1]})
    _, result = check(made(), [5.0, 0.5, -4.0], ids=ids, result=result)
    assert list(result["d1"]) == [1, 0, 1, 1]
