"""The online numeric range constraint: learning, JSON, and the range check."""
import sys
import textwrap

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.umberlade import DataConstraint
from service.core.constraints.util import get_numeric_ranges
from helpers import run_child

RANGES = [{"min": 0, "max": 10}, {"min": 20.0, "max": 30.0}]


def column(name="x"):
    return DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)


def made(ranges=RANGES, name="x"):
    c = NumericRangeConstraint()
    c.from_json({"id": "r1", "kind": "single_column", "columns": [name],
                 "content": {"ranges": ranges}})
    return c


def test_construction_learning_and_json():
    c = NumericRangeConstraint()
    assert isinstance(c, DataConstraint)
    assert (c.name, c.kind, c.content, c.constraint_learned) == (
        ConstraintName.ROSTABEL, ConstraintKind.SINGLE_COLUMN, {}, False)
    data = pd.DataFrame({"x": [1.0, np.nan, 2.0, 50.0], "y": [np.nan] * 4})
    c.learn_constraints(column("y"), data)  # nothing to learn from
    assert (c.columns, c.content, c.constraint_learned) == (["y"], {}, False)
    c.learn_constraints(training_data=data, column=column("x"))
    assert c.constraint_learned is True and c.columns == ["x"]
    assert c.content["ranges"] == get_numeric_ranges(data["x"].dropna())
    out = c.to_json()
    assert list(out) == ["name", "id", "kind", "columns", "content"]
    assert (out["name"], out["kind"], out["id"]) == ("numeric_range_constraint", "single_column", c.id)
    assert out["columns"] is c.columns and out["content"] is c.content
    with pytest.raises(KeyError):
        c.learn_constraints(column("missing"), data)
    assert c.columns == ["missing"] and c.constraint_learned is True
    with pytest.raises(TypeError):
        c.learn_constraints(column("x"))


@pytest.mark.parametrize("values, flagged", [
    ([0, 10, 20, 30, 5], []),                            # bounds belong to their range
    ([-1, 11, 19.5, 31, 15], [0, 1, 2, 3, 4]),
    (np.array([-1, 5, 25, 100], dtype=np.int64), [0, 3]),
    (np.array([3, 12], dtype=np.uint8), [1]),
    ([True, False], []),
    (np.array([-0.5, 0.5], dtype=np.float32), [0]),
    ([np.nan, 5.0], [0]),                                 # a missing value fits no range
    (pd.Series([5, -3, 25], dtype=object), [1]),         # Python objects, tested one by one
])
def test_rows_in_no_range_are_flagged(values, flagged, check):
    info, result = check(made(), values)
    assert [i for i, v in enumerate(result["r1"]) if v == 1] == flagged
    if flagged:
        assert info["message_code"] == "VYKDD9003E"
        # reported ranges are the stored ones widened by 5% of their width
        assert info["columns"] == ["x", [(-0.5, 10.5), (19.5, 30.5)]]
    else:
        assert info == {}


@pytest.mark.parametrize("ranges, values, flagged", [
    # Whole numbers past double precision compare exactly with a bound.
    ([{"min": 0, "max": 2 ** 53}], np.array([2 ** 53, 2 ** 53 + 1], dtype=np.int64), [1]),
    ([{"min": 0, "max": 10}], np.array([2 ** 64 - 1, 3], dtype=np.uint64), [0]),
    # Half precision, nullable numbers and booleans read as their values.
    (RANGES, np.array([9.5, 10.5, 25.0], dtype=np.float16), [1]),
    (RANGES, pd.Series([5, 15, 25], dtype="Int64"), [1]),
    (RANGES, pd.Series([5, None, 25], dtype="Int64"), [1]),
    (RANGES, pd.Series([True, False], dtype="boolean"), []),
])
def test_column_types(ranges, values, flagged, check):
    _, result = check(made(ranges), values)
    assert [i for i, v in enumerate(result["r1"]) if v == 1] == flagged


# Whole numbers against many ranges, answered in one pass over their union:
# point ranges close together (a bit per number of their span), spread far
# apart (five to eight compared in turn; more asked one by one), ranges that
# touch (one range), fractional bounds holding one whole number each, bounds
# at the edge of double precision. Each form of int64 flags as the ranges
# read one by one in Python.
POINTS = [4, 6, 8, 12, 300, 1000]


@pytest.mark.parametrize("ranges", [
    [{"min": v, "max": v} for v in POINTS],
    [{"min": v * 10 ** 6, "max": v * 10 ** 6} for v in range(5)],
    [{"min": v * 10 ** 6, "max": v * 10 ** 6} for v in range(8)],
    [{"min": v * 10 ** 6, "max": v * 10 ** 6} for v in range(9)],
    [{"min": v, "max": v + 2} for v in range(1, 16, 3)],
    [{"min": v + 0.5, "max": v + 1.5} for v in range(0, 10, 2)],
    [{"min": -2 ** 53, "max": -2 ** 53 + 1}, {"min": 2 ** 53 - 1, "max": 2 ** 53}] +
    [{"min": v, "max": v} for v in (0, 2, 4)],
], ids=["near-points", "five-far", "eight-far", "nine-far", "touching", "fractional", "edges"])
def test_many_ranges_of_whole_numbers(ranges, check):
    edges = [int(b) + d for r in ranges for b in (r["min"], r["max"]) for d in (-1, 0, 1)]
    values = np.array(sorted(set(edges + POINTS + [0, -7, 10 ** 9])) * 4, dtype=np.int64)
    expected = [i for i, v in enumerate(values.tolist())
                if not any(r["min"] <= v <= r["max"] for r in ranges)]
    missing = np.zeros(len(values), dtype=bool)
    missing[::5] = True
    for form in (values, pd.arrays.IntegerArray(values, np.zeros(len(values), dtype=bool)),
                 pd.Series(values, dtype=pd.ArrowDtype(pa.int64()))):
        _, result = check(made(ranges), form)
        assert [i for i, v in enumerate(result["r1"]) if v == 1] == expected, type(form)
    result = pd.DataFrame({"scoring_id": range(len(values)), "r1": 0})
    made(ranges).check_violations(pd.DataFrame({"x": pd.arrays.IntegerArray(values, missing),
                                                "scoring_id": range(len(values))}), result)
    assert [i for i, v in enumerate(result["r1"]) if v == 1] == [i for i in expected if not missing[i]]


def test_flags_go_to_every_result_row_of_the_scoring_id_and_nothing_else(check):
    result = pd.DataFrame({"scoring_id": ["a", "b", "a", "c"], "r1": [0, 0, 0, 1],
                           "other": [7, 7, 7, 7]})
    _, result = check(made(), [50.0, 5.0], ids=["a", "b"], result=result)
    assert list(result["r1"]) == [1, 0, 1, 1]  # "c" keeps an earlier check's flag
    assert list(result["other"]) == [7, 7, 7, 7]


def test_no_violation_leaves_result_untouched(check):
    result = pd.DataFrame({"scoring_id": [0, 1]})
    for values in ([1.0, 2.0], []):
        info, out = check(made(), values, ids=list(range(len(values))), result=result)
        assert info == {} and list(out.columns) == ["scoring_id"]
    a, _ = check(made(), [1.0])
    b, _ = check(made(), [1.0])
    assert a is not b


def test_empty_range_list_flags_every_row(check):
    info, result = check(made([]), [1.0, 2.0])
    assert list(result["r1"]) == [1, 1]
    assert info["columns"] == ["x", []]


def test_repeated_index_labels_do_not_hide_violations(check):
    # The accepted row 5.0 and the violating row 99.0 share label 7.
    _, result = check(made(), [5.0, 99.0], index=[7, 7])
    assert list(result["r1"]) == [0, 1]


def test_failures(check):
    c = made()
    c.content = {}
    with pytest.raises(KeyError, match="'r1'.*'ranges'"):
        check(c, [1.0])
    with pytest.raises(KeyError):  # payload without the column
        made()._check_violations(pd.DataFrame({"scoring_id": [1]}), pd.DataFrame())
    # No scoring ids to flag by: the argument that lacks them is named.
    for payload, result, arg in [
            (pd.DataFrame({"x": [99.0]}), pd.DataFrame({"r1": [0]}), "payload"),
            ({"x": [99.0]}, pd.DataFrame({"r1": [0]}), "payload"),
            (pd.DataFrame({"x": [99.0], "scoring_id": [0]}), pd.DataFrame({"r1": [0]}), "result_df")]:
        with pytest.raises(KeyError, match="constraint 'r1' has violating rows, but {} has no "
                                           "column 'scoring_id'".format(arg)):
            made()._check_violations(payload, result)
    # Without a violating row the scoring ids are not needed.
    assert made()._check_violations(pd.DataFrame({"x": [5.0]}), pd.DataFrame()) == {}


# Stored content that the check could not use is refused when it is read,
# naming the constraint and the key; what to_json writes is read back.
@pytest.mark.parametrize("content, error, words", [
    ({"ranges": "0-10"}, TypeError, "'ranges' must be a list"),
    ({"ranges": {"min": 0, "max": 1}}, TypeError, "'ranges' must be a list"),
    ({"ranges": [{"min": 0, "max": 10}, {"min": 20}]}, KeyError, "'ranges' item 1 has no 'max'"),
    ({"ranges": [[0, 10]]}, TypeError, "'ranges' item 0 must be a dictionary"),
    (None, TypeError, "content must be a dictionary"),
    ("ranges", TypeError, "content must be a dictionary"),
    ({"ranges": [{"min": None, "max": 10, "count": 3}]}, TypeError,
     "content 'ranges' item 0 'min' must be a number, not NoneType"),
    ({"ranges": [{"min": 0, "max": 1}, {"min": 2, "max": "3"}]}, TypeError,
     "'ranges' item 1 'max' must be a number, not str"),
    ({"ranges": [{"min": True, "max": 1}]}, TypeError, "'min' must be a number, not bool"),
    ({"ranges": [{"min": 0, "max": [1]}]}, TypeError, "'max' must be a number, not list"),
    ({"ranges": [{"min": 0, "max": 1, "count": "3"}]}, TypeError, "'count' must be a number, not str"),
    ({"ranges": [{"min": 0, "max": 1, "count": None}]}, TypeError,
     "'count' must be a number, not NoneType"),
])
def test_unusable_content_is_refused(content, error, words):
    c = NumericRangeConstraint()
    with pytest.raises(error, match="constraint 'r1'.*" + words):
        c.from_json({"id": "r1", "kind": "single_column", "columns": ["x"], "content": content})
    assert c.constraint_learned is False  # a set would not keep it


# The column a check reads is a text; a constraint never learned writes (and
# reads back) no column at all.
@pytest.mark.parametrize("columns, error, words", [
    ([], IndexError, "'columns' has no item 0"),
    ([None], TypeError, "'columns' item 0 must be a text, not NoneType"),
    ([3], TypeError, "'columns' item 0 must be a text, not int"),
    ("x", TypeError, "'columns' must be a list of column names, not str"),
    (None, TypeError, "'columns' must be a list of column names, not NoneType"),
])
def test_unusable_column_names_are_refused(columns, error, words):
    with pytest.raises(error, match="constraint 'r1': " + words):
        NumericRangeConstraint().from_json({"id": "r1", "kind": "single_column", "columns": columns,
                                            "content": {"ranges": [{"min": 0, "max": 1}]}})
    fresh = NumericRangeConstraint()
    fresh.from_json(NumericRangeConstraint().to_json())
    assert fresh.columns == [] and fresh.constraint_learned


def test_numbers_of_every_kind_are_read_and_checked_alike(check):
    flagged = []
    for lo, hi in [(0, 10), (0.0, 10.0), (np.int64(0), np.int64(10)), (np.float32(0), np.float32(10)),
                   (np.uint8(0), 10 ** 30)]:
        c = made([{"min": lo, "max": hi, "count": np.int64(3)}])
        flagged.append(check(c, [5.0, -1.0, 11.0])[1]["r1"].tolist())
    assert flagged == [[0, 1, 1]] * 4 + [[0, 1, 0]]


# Payloads given as a mapping of columns: equal lengths work, unequal ones
# are refused naming the columns (never a read past a column's end).
@pytest.mark.parametrize("payload, flagged", [
    ({"x": [5.0, 50.0], "scoring_id": [0, 1], "a": [1], "b": [2], "c": [3]}, [0, 1]),
    ({"x": np.array([50.0, 5.0]), "scoring_id": pd.Series([0, 1])}, [1, 0]),
])
def test_mapping_payloads(payload, flagged):
    result = pd.DataFrame({"scoring_id": [0, 1], "r1": 0})
    assert made()._check_violations(payload, result)["message_code"] == "VYKDD9003E"
    assert list(result["r1"]) == flagged
    empty = made([])  # every row violates; the rows are those of "scoring_id"
    result = pd.DataFrame({"scoring_id": [0, 1], "r1": 0})
    empty._check_violations({"scoring_id": [0, 1], "a": [1], "b": [2], "c": [3]}, result)
    assert list(result["r1"]) == [1, 1]


@pytest.mark.parametrize("payload", [
    {"x": [50.0, 60.0, 70.0], "scoring_id": [0]},
    {"x": [50.0], "scoring_id": list(range(1000))},
])
def test_mapping_payloads_of_unequal_lengths(payload):
    result = pd.DataFrame({"scoring_id": [0], "r1": 0})
    with pytest.raises(ValueError, match="'x'.*'scoring_id'.*differ in length"):
        made()._check_violations(payload, result)
    assert list(result["r1"]) == [0]


def test_through_the_base_template_and_round_trip():
    c = made()
    payload = pd.DataFrame({"x": [1.0, np.nan, 40.0], "scoring_id": [1, 2, 3]})
    result = pd.DataFrame({"scoring_id": [1, 2, 3]})
    c.check_violations(payload, result)
    assert list(result["r1"]) == [0, 0, 1] and result["r1"].dtype == np.int64
    back = NumericRangeConstraint()
    back.from_json(c.to_json())
    assert back.to_json() == c.to_json() and back.constraint_learned is True


# The range test must follow the outside test's own rule, whatever it is: a
# comparison with other bound rules, or something that is no comparison at all.
RULES = {
    "open": "not (col_min < value < col_max)",
    "half_open": "not (col_min <= value < col_max)",
    "odd_values": "int(value) % 2 == 1",
}


@pytest.mark.parametrize("rule", sorted(RULES))
def test_follows_the_outside_outlier_rule(rule):
    script = textwrap.dedent("""
        import numpy as np, pandas as pd
        import service.core.constraints.util as util
        def is_min_max_outlier(value, col_min=None, col_max=None):
            return {rule}
        util.is_min_max_outlier = is_min_max_outlier
        from service.core.constraints.rostabel import NumericRangeConstraint
        c = NumericRangeConstraint()
        ranges = [{{"min": 0, "max": 10}}, {{"min": 20, "max": 30}}]
        c.from_json({{"id": "r", "kind": "single_column", "columns": ["x"],
                     "content": {{"ranges": ranges}}}})
        values = np.array([0, 3, 4, 10, 15, 20, 21, 30, 35, -2], dtype=np.int64)
        expected = [all(is_min_max_outlier(int(v), col_min=r["min"], col_max=r["max"])
                        for r in ranges) for v in values]
        with_nan = np.append(values.astype(float), np.nan)  # left out by the base
        for payload_values, check in [(values, c._check_violations),
                                      (values.astype(float), c._check_violations),
                                      (values, c.check_violations),
                                      (with_nan, c.check_violations)]:
            result = pd.DataFrame({{"scoring_id": range(len(payload_values)), "r": 0}})
            check(pd.DataFrame({{"x": payload_values,
                                "scoring_id": range(len(payload_values))}}), result)
            flags = list(result["r"] == 1)
            assert flags[:len(values)] == expected and not any(flags[len(values):]), (flags, expected)
    """).format(rule=RULES[rule])
    run_child([sys.executable, "-c", script], 300, check=True)


# Whole numbers of every width against bounds that are fractions, whole
# numbers, or past what the width holds, one to eleven ranges (point ranges
# among them: many close together, or spread far apart; ranges that touch or
# overlap), under the stand-in's closed rule and the open and half-open ones:
# every row flagged exactly when the outside test itself finds it outside
# every range. int64 also as pandas' Int64 with missing values (left out by
# the base), read where its numbers lie.
SEEDED_WHOLE = """
    import numpy as np, pandas as pd
    import service.core.constraints.util as util
    {override}
    from service.core.constraints.rostabel import NumericRangeConstraint
    rng = np.random.default_rng(53)
    points = [4, 5, 6, 7, 8, 12, 13, 300, 1000, 70000, 2 ** 40]
    for dtype in ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]:
        info = np.iinfo(dtype)
        held = [p for p in points if p <= info.max]
        pool = np.array([info.min, info.min + 1, info.max - 1, info.max, 0, 1, 2, 3, 9, 10, 11] + held,
                        dtype=dtype)
        edges = [-3.5, -1, 0, 0.5, 2, 2.5, 3, 9.99, 10, int(info.max), float(info.max),
                 float(info.min), 2.0 ** 70, -2.0 ** 70] + points
        for case in range(60):
            ranges = []
            for _ in range(rng.integers(1, 12)):
                if rng.random() < 0.5:
                    a = b = points[rng.integers(len(points))]
                else:
                    a, b = sorted(edges[i] for i in rng.choice(len(edges), 2))
                ranges.append({{"min": a, "max": b}})
            c = NumericRangeConstraint()
            c.from_json({{"id": "r", "kind": "single_column", "columns": ["x"],
                         "content": {{"ranges": ranges}}}})
            values = rng.choice(pool, 40)
            expected = [all(util.is_min_max_outlier(v.item(), col_min=r["min"], col_max=r["max"])
                            for r in ranges) for v in values]
            for check in (c._check_violations, c.check_violations):
                result = pd.DataFrame({{"scoring_id": range(len(values)), "r": 0}})
                check(pd.DataFrame({{"x": values, "scoring_id": range(len(values))}}), result)
                assert list(result["r"] == 1) == expected, (dtype, ranges, values)
            if dtype == "int64":
                missing = rng.random(len(values)) < 0.2
                result = pd.DataFrame({{"scoring_id": range(len(values)), "r": 0}})
                c.check_violations(pd.DataFrame({{"x": pd.arrays.IntegerArray(values, missing),
                                                 "scoring_id": range(len(values))}}), result)
                assert list(result["r"] == 1) == [e and not m for e, m in zip(expected, missing)], (
                    ranges, values, missing)
"""


@pytest.mark.parametrize("rule", ["closed", "open", "half_open"])
def test_whole_numbers_of_every_width_against_any_bounds(rule):
    override = "" if rule == "closed" else textwrap.dedent("""
        def is_min_max_outlier(value, col_min=None, col_max=None):
            return {}
        util.is_min_max_outlier = is_min_max_outlier
    """).format(RULES[rule]).replace("\n", "\n    ")
    script = textwrap.dedent(SEEDED_WHOLE.format(override=override))
    run_child([sys.executable, "-c", script], 300, check=True)


class SparkLike:
    """Stands for a Spark frame: another library's DataFrame, answering [] and columns."""
    columns = ["x", "scoring_id"]

    def __getitem__(self, name):
        return [50.0]


SparkLike.__name__ = SparkLike.__qualname__ = "DataFrame"
SparkLike.__module__ = "pyspark.sql.dataframe"


# Malformed arguments of the check: a Python error naming what was wrong.
@pytest.mark.parametrize("payload, result, error, words", [
    (None, pd.DataFrame({"scoring_id": [0]}), TypeError, "payload must be a pandas DataFrame"),
    ([[50.0, 0]], pd.DataFrame({"scoring_id": [0]}), TypeError, "payload must be .* not list"),
    ("x", pd.DataFrame({"scoring_id": [0]}), TypeError, "payload must be .* not str"),
    (pd.DataFrame([[50.0, 60.0, 0]], columns=["x", "x", "scoring_id"]),
     pd.DataFrame({"scoring_id": [0]}), ValueError, "payload holds 2 columns named 'x'; constraint 'r1' reads each"),
    ({"x": [[50.0, 1.0]], "scoring_id": [0]}, pd.DataFrame({"scoring_id": [0]}), ValueError,
     "one-dimensional"),
    (pd.DataFrame({"x": [50.0], "scoring_id": [0]}), None, TypeError,
     "result_df must be a pandas DataFrame, not NoneType"),
    (pd.DataFrame({"x": [50.0], "scoring_id": [0]}), {"scoring_id": [0]}, TypeError,
     "result_df must be a pandas DataFrame, not dict"),
    # Another library's frame is named with its module, and a Spark one told how to convert.
    (SparkLike(), pd.DataFrame({"scoring_id": [0]}), TypeError,
     r"payload must be a pandas DataFrame or a mapping of columns, not pyspark.sql.dataframe."
     r"DataFrame \(a Spark frame: its .toPandas\(\) collects its rows into a pandas DataFrame\)"),
    (pd.DataFrame({"x": [50.0], "scoring_id": [0]}), SparkLike(), TypeError,
     r"result_df must be a pandas DataFrame, not pyspark.sql.dataframe.DataFrame \(a Spark frame"),
])
def test_malformed_check_arguments(payload, result, error, words):
    with pytest.raises(error, match=words):
        made()._check_violations(payload, result)


# The flags are written where the result column is stored: a column of
# numbers or bools keeps its dtype and storage, and the other columns of the block pandas
# keeps it in with them are neither copied nor changed.
@pytest.mark.parametrize("dtype", ["int64", "int8", "uint16", "float32", "float64", "bool"])
def test_flags_are_written_in_the_columns_own_storage(dtype):
    ids = np.arange(6)
    result = pd.DataFrame({"scoring_id": ids, "r1": np.zeros(6, dtype=dtype),
                           "r0": np.zeros(6, dtype=dtype), "r2": np.full(6, 3, dtype=dtype)})
    result = result.copy()  # one block per dtype
    expected = result.copy()
    expected.loc[[1, 3], "r1"] = True if dtype == "bool" else 1  # a bool column takes True
    stored = {name: result[name].to_numpy() for name in result}
    payload = pd.DataFrame({"x": [5.0, 50.0, 5.0, -1.0, 25.0, 5.0], "scoring_id": ids})
    for _ in range(2):  # a second check of the same rows changes nothing further
        made()._check_violations(payload, result)
        pd.testing.assert_frame_equal(result, expected)
        for name, values in stored.items():
            assert np.shares_memory(result[name].to_numpy(), values), name


def test_a_bool_column_keeps_its_dtype_whatever_the_ids_are():
    # Ids compared natively (int64) or through a set (texts): either way a
    # bool column takes True where it lies and stays bool; under pandas'
    # copy-on-write, where the frame's storage must not be written, pandas
    # writes the flags and the caller's array is left alone.
    payload = pd.DataFrame({"x": [5.0, 50.0, 5.0]})
    for ids, copy_on_write in [([0, 1, 2], False), (["a", "b", "c"], False), ([0, 1, 2], True)]:
        result = pd.DataFrame({"scoring_id": ids, "r1": np.zeros(3, dtype=bool)})
        written = result["r1"].to_numpy()  # the frame's own storage
        with pd.option_context("mode.copy_on_write", copy_on_write):
            made()._check_violations(payload.assign(scoring_id=ids), result)
        assert result["r1"].dtype == bool and result["r1"].tolist() == [False, True, False]
        assert written.tolist() == ([False, False, False] if copy_on_write else [False, True, False])


@pytest.mark.parametrize("column, dtype", [
    (["n", "n", "n"], object),
    (pd.array([0, 0, 0], dtype="Int64"), "Int64"),
    (None, float),               # no column yet: pandas creates it
])
def test_flags_of_other_result_columns_go_through_pandas(column, dtype):
    result = pd.DataFrame({"scoring_id": [0, 1, 2]})
    if column is not None:
        result["r1"] = column
    expected = result.copy()
    expected.loc[[False, True, False], "r1"] = 1
    made()._check_violations(pd.DataFrame({"x": [5.0, 50.0, 5.0], "scoring_id": [0, 1, 2]}), result)
    pd.testing.assert_frame_equal(result, expected)
    assert result["r1"].dtype == dtype


def test_flags_leave_frames_sharing_storage_alone_under_copy_on_write():
    with pd.option_context("mode.copy_on_write", True):
        result = pd.DataFrame({"scoring_id": [0, 1, 2], "r1": [0, 0, 0]})
        shared = result[:]  # shares the result's storage until one is written
        made()._check_violations(pd.DataFrame({"x": [5.0, 50.0, 5.0], "scoring_id": [0, 1, 2]}),
                                 result)
        assert list(result["r1"]) == [0, 1, 0] and list(shared["r1"]) == [0, 0, 0]
