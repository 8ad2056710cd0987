"""Majority/minority mapping of a protected attribute onto its co-related
attributes: group rows, category shares and natural-breaks bins."""
import warnings

import jenkspy
import numpy as np
import pandas as pd
import pytest

from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils import jasperine
from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import refused


def up(x):
    """The next number above x: where a float bin starts after a break."""
    return float(np.nextafter(x, np.inf))


def values_of(entry):
    return [(v["feature_value"], v["relative_weight"]) for v in entry["values"]]


# ---------------------------------------------------------------------------
# Entry operations
# ---------------------------------------------------------------------------

def test_categorical_mapping_example():
    df = pd.DataFrame({"p": ["a", "a", "a", "a", "b"], "x": ["p", "p", "p", "q", "q"],
                       "unused": [1, 2, 3, 4, 5]})
    majority, minority = M.get_indirect_majority_minority_for_categorical_attr(
        df, "p", ["x"], ["a"], ["b"])
    assert majority == [{"feature_value": "a", "correlations": [
        {"feature": "x", "values": [{"feature_value": "p", "relative_weight": 0.75},
                                    {"feature_value": "q", "relative_weight": 0.25}]}]}]
    assert minority == [{"feature_value": "b", "correlations": [
        {"feature": "x", "values": [{"feature_value": "q", "relative_weight": 1.0}]}]}]
    assert list(majority[0]) == ["feature_value", "correlations"]


def test_entries_follow_the_group_lists():
    df = pd.DataFrame({"p": ["a", "b", None], "x": ["u", "v", "w"]})
    groups = ["b", "zz", "b", None]
    majority, minority = M.get_indirect_majority_minority_for_categorical_attr(
        df, "p", ["x"], groups, [])
    assert [e["feature_value"] for e in majority] == groups and minority == []
    assert majority[0] == majority[2]
    # No rows (a missing value matches nothing): one empty entry per attribute.
    assert majority[1]["correlations"] == [{"feature": "x", "values": []}]
    assert majority[3]["correlations"] == [{"feature": "x", "values": []}]
    assert M.get_indirect_majority_minority_for_categorical_attr(df, "p", [], ["a"], []) == (
        [{"feature_value": "a", "correlations": []}], [])


def test_numerical_groups_are_closed_ranges_kept_as_given():
    df = pd.DataFrame({"age": [18.0, 25.0, 30.0, np.nan, 40.0], "c": ["x", "y", "y", "z", "x"]})
    low, both, rowless = [18, 25], (25, 40), [50, 60]
    majority, minority = M.get_indirect_majority_minority_for_numerical_attr(
        df, "age", ["c"], [low, both], [rowless])
    assert majority[0]["feature_value"] is low and majority[1]["feature_value"] is both
    assert values_of(majority[0]["correlations"][0]) == [("x", 0.5), ("y", 0.5)]
    # 25 lies in both ranges; the missing age lies in none.
    assert values_of(majority[1]["correlations"][0]) == [("y", 0.6667), ("x", 0.3333)]
    assert minority[0]["correlations"] == [{"feature": "c", "values": []}]


@pytest.mark.parametrize("call, error", [
    (lambda df: M.get_indirect_majority_minority_for_categorical_attr(df, "p", ("x",), [], []),
     TypeError),
    (lambda df: M.get_indirect_majority_minority_for_categorical_attr(df, "p", ["nope"], [], []),
     KeyError),
    (lambda df: M.get_indirect_majority_minority_for_categorical_attr(df, "p", ["x"], ["a"], None),
     TypeError),
    (lambda df: M.get_indirect_majority_minority_for_numerical_attr(df, "n", ["x"], [[1]], []),
     IndexError),
    (lambda df: M.get_indirect_majority_minority_for_numerical_attr(df, "n", ["x"], [5], []),
     TypeError),
    (lambda df: M.get_indirect_majority_minority_for_numerical_attr(df, "n", ["x"], [["a", "b"]],
                                                                    []), TypeError),
    (lambda df: M.get_indirect_majority_minority_for_categorical_attr(df, "p", ["x"]), TypeError),
])
def test_entry_errors(call, error):
    df = pd.DataFrame({"p": ["a", "b"], "n": [1, 2], "x": ["u", "v"]})
    with pytest.raises(error):
        call(df)


class Counting(M):
    """Counts the group mappings asked for."""
    calls = 0

    @classmethod
    def get_mapping_for_co_related_attributes(cls, dataset, co_related_attributes,
                                              numerical_bins_map=None):
        Counting.calls += 1
        return M.get_mapping_for_co_related_attributes(dataset, co_related_attributes)


@pytest.mark.parametrize("majority, minority, error, words", [
    ([30, 69], [[18, 29]], TypeError,
     ["majority: item 0", "got int 30", "for the one range from 30 to 69, pass [[30, 69]]"]),
    ([[30, 69]], [18, 29], TypeError, ["minority: item 0", "pass [[18, 29]]"]),
    ([[30, 69]], [[[18, 29]]], TypeError, ["minority: item 0", "one range", "[[18, 29]]"]),
    ([[30, 69], "18-29"], [], TypeError, ["majority: item 1", "str '18-29'"]),
    ([[30, 69], [18]], [], IndexError, ["majority: item 1", "two bounds"]),
    ([[30, 69]], [None], TypeError, ["minority: item 0", "NoneType"]),
])
def test_numerical_groups_that_are_no_ranges_are_refused_before_any_mapping(
        majority, minority, error, words):
    df = pd.DataFrame({"age": [20, 30, 40, 69], "x": ["u", "v", "u", "v"]})
    Counting.calls = 0
    refused(lambda: Counting.get_indirect_majority_minority_for_numerical_attr(
        df, "age", ["x"], majority, minority), error, *words)
    assert Counting.calls == 0
    # a tuple range, and a generator of ranges, are taken
    ranges = (r for r in [(30, 69)])
    (entry,), () = M.get_indirect_majority_minority_for_numerical_attr(df, "age", ["x"], ranges, [])
    assert entry["feature_value"] == (30, 69)
    assert values_of(entry["correlations"][0]) == [("v", 0.6667), ("u", 0.3333)]
    with pytest.raises(TypeError, match="majority: a range group must be a range"):
        M.get_indirect_majority_minority_for_numerical_attr(df, "age", ["x"], iter([5]), [])
    # a range written high bound first holds no row: mapped as a group without
    # rows, and told
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        majority, minority = M.get_indirect_majority_minority_for_numerical_attr(
            df, "age", ["x"], [[69, 30]], [[18, 29], (29.5, 18.0)])
    assert majority == [{"feature_value": [69, 30], "correlations": [{"feature": "x", "values": []}]}]
    assert [values_of(e["correlations"][0]) for e in minority] == [[("u", 1.0)], []]
    assert {w.category for w in caught} == {ZerinHalvoWarning}
    assert [str(w.message) for w in caught if w.category is ZerinHalvoWarning] == [
        "majority: the range [69, 30] of 'age' runs from 69 down to 30, so no row lies in it and "
        "its co-related values are empty; write it low bound first, as in [30, 69]",
        "minority: the range (29.5, 18.0) of 'age' runs from 29.5 down to 18.0, so no row lies in "
        "it and its co-related values are empty; write it low bound first, as in [18.0, 29.5]"]


@pytest.mark.parametrize("numerical", [False, True])
@pytest.mark.parametrize("attributes, error, words", [
    (["x", "y", "x"], ValueError, ["co_related_attributes names the column 'x' more than once"]),
    (("x",), TypeError, ["co_related_attributes must be a list", "got tuple", "list(...)"]),
    (None, TypeError, ["co_related_attributes must be a list", "got NoneType"]),
    ("x", TypeError, ["co_related_attributes must be a list", "got str 'x'", "pass ['x']"]),
    (["x", "PROTECTED"], ValueError, ["co_related_attributes names the protected attribute"]),
])
def test_co_related_attributes_are_refused_by_name_before_any_mapping(numerical, attributes,
                                                                      error, words):
    df = pd.DataFrame({"age": [20, 30, 40, 69], "p": ["a", "b", "a", "b"], "x": ["u", "v", "u", "v"],
                       "y": [1.0, 2.0, 3.0, 4.0]})
    protected, groups = ("age", [[18, 40]]) if numerical else ("p", ["a"])
    if isinstance(attributes, list):
        attributes = [protected if a == "PROTECTED" else a for a in attributes]
    entry = (Counting.get_indirect_majority_minority_for_numerical_attr if numerical
             else Counting.get_indirect_majority_minority_for_categorical_attr)
    Counting.calls = 0
    refused(lambda: entry(df, protected, attributes, groups, groups), error, *words)
    assert Counting.calls == 0
    (mapped,), _ = entry(df, protected, ["x", "y"], groups, [])  # the same list, each name once
    assert [c["feature"] for c in mapped["correlations"]] == ["x", "y"] and Counting.calls == 1


def test_the_module_has_no_logger():
    assert not hasattr(jasperine, "logger")


def test_groups_go_through_the_class():
    seen = []

    class Probe(M):
        @classmethod
        def get_mapping_for_co_related_attributes(cls, dataset, co_related_attributes,
                                                  numerical_bins_map=None):
            seen.append((list(dataset.columns), list(dataset.index)))
            return ["mapped"]

    df = pd.DataFrame({"x": [1, 2, 3], "p": [5, 6, 7], "q": [0, 0, 0]}, index=[10, 11, 12])
    majority, _ = Probe.get_indirect_majority_minority_for_numerical_attr(
        df, "p", ["x"], [[6, 7]], [])
    assert majority == [{"feature_value": [6, 7], "correlations": ["mapped"]}]
    assert seen == [(["p", "x"], [11, 12])]


# ---------------------------------------------------------------------------
# Category shares
# ---------------------------------------------------------------------------

def test_category_shares_top_ten_against_all_rows():
    values = ["v{:02d}".format(i) for i in range(12) for _ in range(12 - i)]
    df = pd.DataFrame({"c": values + [None] * 10})
    (entry,) = M.get_mapping_for_co_related_attributes(df, ["c"])
    n = len(df)
    # The 10 missing values are a value of their own (None), placed by share.
    expected = [("v{:02d}".format(i), round((12 - i) / n, 4)) for i in range(10)]
    expected.insert(3, (None, round(10 / n, 4)))
    assert values_of(entry) == expected[:10]


@pytest.mark.parametrize("column", [
    ["a"] * 5 + ["b"] * 5 + ["c"] * 5 + [None] * 3 + [np.nan] * 2,
    pd.array(["a"] * 5 + ["b"] * 5 + ["c"] * 5 + [None] * 5, dtype="string"),
    pd.Categorical(["a"] * 5 + ["b"] * 5 + ["c"] * 5 + [None] * 5),
])
def test_missing_values_are_a_category_of_their_own(column):
    """No row is lost: missing values (None, NaN, NA) are one value, None,
    and the weights add up to 1."""
    df = pd.DataFrame({"c": column})
    got = values_of(M.get_mapping_for_co_related_attributes(df, ["c"])[0])
    assert sorted(got, key=str) == [("a", 0.25), ("b", 0.25), ("c", 0.25), (None, 0.25)]


def test_category_shares_drop_what_rounds_to_zero_after_the_cut():
    rare = pd.DataFrame({"c": ["a"] * 24_999 + ["b"]})
    assert values_of(M.get_mapping_for_co_related_attributes(rare, ["c"])[0]) == [("a", 1.0)]
    rare = pd.DataFrame({"c": ["a"] * 19_999 + ["b"]})
    assert values_of(M.get_mapping_for_co_related_attributes(rare, ["c"])[0]) == [
        ("a", 1.0), ("b", 0.0001)]


@pytest.mark.parametrize("column, expected", [
    (np.array([3, 1, 3, 2], dtype=np.int32), [(3, 0.5), (1, 0.25), (2, 0.25)]),
    ([True, False, True, True], [(True, 0.75), (False, 0.25)]),
    (pd.Categorical(["x", "y", "x", "x"], categories=["x", "y", "z"]), [("x", 0.75), ("y", 0.25)]),
])
def test_other_dtypes_are_categorical(column, expected):
    df = pd.DataFrame({"c": column})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = values_of(M.get_mapping_for_co_related_attributes(df, ["c"])[0])
    assert got == expected and [type(v) for v, _ in got] == [type(v) for v, _ in expected]
    # numbers of another dtype than int64 and float64 are told, with the cast
    # that bins them; booleans and categories are what they are
    told = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    if df["c"].dtype == np.int32:
        assert told == ["co_related_attributes: dataset column 'c' (int32) is mapped as a category "
                        "(its ten most frequent values): only int64 and float64 columns are "
                        "binned by their natural breaks; to bin it, cast it first: dataset['c'] = "
                        "dataset['c'].astype(\"int64\")"]
    else:
        assert told == []


@pytest.mark.parametrize("column, python_values", [
    (pd.array([2, 1, 2, None], dtype="Int64"), [2, 1, None]),
    (pd.array([True, False, True, None], dtype="boolean"), [True, False, None]),
    (pd.array([0.5, 1.5, 0.5, None], dtype="Float64"), [0.5, 1.5, None]),
])
def test_nullable_values_are_stored_as_python_values(column, python_values):
    df = pd.DataFrame({"c": column})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        got = [v for v, _ in values_of(M.get_mapping_for_co_related_attributes(df, ["c"])[0])]
    assert got == python_values
    assert [type(v) for v in got] == [type(v) for v in python_values]  # JSON can write them


def test_a_mapping_tells_each_column_of_other_numbers_once_before_its_groups():
    df = pd.DataFrame({"p": ["a", "a", "b", "b"], "n": np.array([1, 2, 3, 4], dtype=np.float32),
                       "m": pd.array([1, 2, None, 4], dtype="Int64"), "t": list("wxyz")})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        M.get_indirect_majority_minority_for_categorical_attr(
            df, "p", ["n", "m", "t"], ["a"], ["b", "c"])
    told = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert len(told) == 2
    assert "'n' (float32)" in told[0] and 'astype("float64")' in told[0]
    # an integer column with a missing value is binned as float64
    assert "'m' (Int64)" in told[1] and 'astype("float64")' in told[1]


def test_bins_of_other_numbers_are_those_of_the_same_values_in_64_bits():
    values = [1, 2, 2, 3, 7, 8, 9, 12]
    for dtype, same in (("int32", "int64"), ("Int64", "int64"), ("float32", "float64"),
                        ("Float64", "float64"), ("uint16", "int64")):
        df = pd.DataFrame({"v": pd.Series(values).astype(dtype)})
        expected = M.get_bins_mapping(df.astype({"v": same}), "v")
        assert M.get_bins_mapping(df, "v") == expected
    # a missing value: as the float64 column of the same values
    df = pd.DataFrame({"v": pd.array(values[:-1] + [None], dtype="Int64")})
    assert M.get_bins_mapping(df, "v") == M.get_bins_mapping(df.astype({"v": "float64"}), "v")
    # no bins for them in the bins map, told
    with pytest.warns(ZerinHalvoWarning, match=r"'v' \(int32\) gets no bins.*astype\(\"int64\"\)"):
        assert M.get_numerical_bins(pd.DataFrame({"v": np.array(values, np.int32)}), ["v"]) == {}


def test_mapping_of_frames_without_rows_and_repeated_names():
    empty = pd.DataFrame({"c": []})
    assert M.get_mapping_for_co_related_attributes(empty, ["c", "missing"]) == [
        {"feature": "c", "values": []}, {"feature": "missing", "values": []}]
    df = pd.DataFrame({"c": ["a", "b"]})
    twice = M.get_mapping_for_co_related_attributes(df, ["c", "c"])
    assert twice[0] == twice[1] and twice[0] is not twice[1]
    with pytest.raises(KeyError):
        M.get_mapping_for_co_related_attributes(df, ["missing"])
    with pytest.raises(TypeError):
        M.get_mapping_for_co_related_attributes(df, None)
    with pytest.raises(TypeError):  # a bins map must support the lookup
        M.get_mapping_for_co_related_attributes(pd.DataFrame({"n": [1, 2, 3, 4]}), ["n"], 5)


# ---------------------------------------------------------------------------
# Natural-breaks bins
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("dtype, breaks, bins", [
    ("int64", [1.0, 5.0, 6.0, 10.0, 12.0], [[1, 5], [6, 6], [7, 10], [11, 12]]),
    ("int64", [1.0, 3.0, 3.0, 8.0, 9.0], [[1, 3], [4, 8], [9, 9]]),
    ("float64", [1.0, 2.5, 4.0], [[1.0, 2.5], [up(2.5), 4.0]]),
    ("float64", [1.05, 2.05, 12.0], [[1.05, 2.05], [up(2.05), 12.0]]),
    ("float64", [1.0, 1.0, 3.0], [[1.0, 1.0], [up(1.0), 3.0]]),
])
def test_bins_from_breaks(monkeypatch, dtype, breaks, bins):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: breaks)
    df = pd.DataFrame({"v": np.arange(1, 13).astype(dtype)})
    got = [v["feature_value"] for v in M.get_bins_mapping(df, "v", bins_count=len(breaks) - 1)]
    assert got == bins
    for pair, want in zip(got, bins):
        assert [type(x) for x in pair] == [type(x) for x in want]


def test_bins_leave_no_row_between_them(monkeypatch):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [1.0, 2.5, 4.0])
    df = pd.DataFrame({"v": [1.0, 2.5, 2.55, 2.6, 4.0, np.nan, 3.0, 1.5]})
    # 2.55 lies just above the break, in the second bin; shares are of the 7
    # rows with a value, as the batch side counts its ranges.
    assert values_of(M.get_mapping_for_co_related_attributes(df, ["v"])[0]) == [
        ([1.0, 2.5], 0.4286), ([up(2.5), 4.0], 0.5714)]


def test_float_bins_cover_every_row_once():
    """40 values 0, 0.05, ..., 1.95: every row lies in exactly one bin of the
    written bounds, and the weights add up to 1."""
    values = np.arange(40) * 0.05
    df = pd.DataFrame({"v": values})
    entries = M.get_bins_mapping(df, "v")
    bins = [e["feature_value"] for e in entries]
    assert len(bins) == 4 and bins[0][0] == 0.0 and bins[-1][1] == values[-1]
    for v in values:
        assert sum(lo <= v <= hi for lo, hi in bins) == 1, v
    for (_, end), (start, _) in zip(bins, bins[1:]):
        assert start == up(end)  # no value can lie between two bins
    assert sum(e["relative_weight"] for e in entries) == pytest.approx(1.0, abs=1e-9)


def test_bins_with_the_real_library():
    df = pd.DataFrame({"v": [1, 2, 3, 10, 11, 12, 20, 21, 30, 31]})
    # Breaks 1, 3, 12, 21, 31: each later bin starts 1 above a break.
    assert values_of(M.get_mapping_for_co_related_attributes(df, ["v"])[0]) == [
        ([1, 3], 0.3), ([4, 12], 0.3), ([13, 21], 0.2), ([22, 31], 0.2)]
    # Too few rows for the classes: no values; exactly as many: up to four.
    assert M.get_bins_mapping(df.head(3), "v") == []
    assert len(M.get_bins_mapping(df.head(4), "v")) == 4
    # jenkspy refuses constant columns and missing values: one class per
    # distinct finite value instead.
    assert values_of(M.get_mapping_for_co_related_attributes(
        pd.DataFrame({"v": [2.0] * 5 + [np.nan]}), ["v"])[0]) == [([2.0, 2.0], 1.0)]
    assert M.get_bins_mapping(pd.DataFrame({"v": [np.nan] * 4}), "v") == []


def test_numerical_bins_start_one_above_every_break(monkeypatch):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [1, 5, 6, 10, 12])
    df = pd.DataFrame({"n": [1.5, 2.0], "c": ["a", "b"]})
    assert M.get_numerical_bins(df, ["n", "c"], 4) == {"n": [[2, 5], [6, 6], [7, 10], [11, 12]]}
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [None, 5])
    for call in (lambda: M.get_numerical_bins(df, ["n"], 1),
                 lambda: M.get_bins_mapping(df, "n", bins_count=1)):
        with pytest.raises(TypeError):  # breaks that are not numbers
            call()


def test_formatted_values_and_entries():
    assert M.get_formatted_correlation_values({}) == []
    assert M.get_formatted_correlation_values({"a": 0.5, 2: 1}) == [
        {"feature_value": "a", "relative_weight": 0.5}, {"feature_value": 2, "relative_weight": 1}]
    with pytest.raises(AttributeError):
        M.get_formatted_correlation_values(None)
    group, correlations = [1, 2], []
    entry = M.get_correlated_maj_min(group, correlations)
    assert entry == {"feature_value": [1, 2], "correlations": []}
    assert entry["feature_value"] is group and entry["correlations"] is correlations


def test_mapping_round_trips_through_the_stored_checks():
    """The mapping written here is what the stored-information checks accept."""
    rng = np.random.default_rng(1)
    n = 200
    df = pd.DataFrame({"sex": rng.choice(np.array(["m", "f"], dtype=object), n),
                       "income": rng.normal(50, 10, n), "years": rng.integers(0, 30, n),
                       "city": rng.choice(np.array(["n", "s", "e"], dtype=object), n)})
    attributes = ["income", "years", "city"]
    majority, minority = M.get_indirect_majority_minority_for_categorical_attr(
        df, "sex", attributes, ["m"], ["f"])
    entry = {"feature": "sex", "majority": ["m"], "minority": ["f"],
             "correlated_attributes": [{"feature": a, "correlation_value": 0.3} for a in attributes],
             "correlated_majority": majority, "correlated_minority": minority}
    assert IndirectBiasUtil.does_correlation_information_exist(entry) is True
    for side in (majority, minority):
        for attribute in side[0]["correlations"]:
            assert 0.99 <= sum(v["relative_weight"] for v in attribute["values"]) <= 1.01


# ---------------------------------------------------------------------------
# Malformed input: a Python exception naming what is wrong, never a crash
# ---------------------------------------------------------------------------

class _BadItems(dict):
    def items(self):
        return [("a", 0.5, "extra")]


UNEVEN = {"p": ["a", "a", "b"], "n": [1.0, 2.0, 3.0], "x": ["u", "v"]}


@pytest.mark.parametrize("call, error, words", [
    (lambda: M.get_mapping_for_co_related_attributes(UNEVEN, ["x"]), ValueError,
     ["dataset", "'p'", "'x'"]),
    (lambda: M.get_indirect_majority_minority_for_categorical_attr(UNEVEN, "p", ["x"], ["a"], []),
     ValueError, ["dataset", "'x'"]),
    (lambda: M.get_indirect_majority_minority_for_numerical_attr(UNEVEN, "n", ["x"], [[1, 2]], []),
     ValueError, ["dataset"]),
    (lambda: M.get_bins_mapping(UNEVEN, "n"), ValueError, ["dataset"]),
    (lambda: M.get_numerical_bins(UNEVEN, ["n"]), ValueError, ["dataset"]),
    (lambda: M.get_bins_mapping(None, "n"), TypeError, ["dataset"]),
    (lambda: M.get_mapping_for_co_related_attributes([[1, 2]], ["x"]), TypeError, ["dataset"]),
    (lambda: M.get_bins_mapping(pd.DataFrame({"n": [1.0] * 5}), "n", bins_count="4"), TypeError, []),
    (lambda: M.get_formatted_correlation_values(_BadItems()), TypeError, ["pairs"]),
    (lambda: M.get_formatted_correlation_values({"a": 1}.items()), AttributeError, []),
])
def test_malformed_input(call, error, words):
    refused(call, error, *words)


def test_mapping_of_columns_and_unusual_values():
    columns = {"p": ["a", "a", "b", "a"], "x": ["u", "v", "u", None]}
    assert M.get_indirect_majority_minority_for_categorical_attr(columns, "p", ["x"], ["a"], ["b"]) \
        == M.get_indirect_majority_minority_for_categorical_attr(pd.DataFrame(columns), "p", ["x"],
                                                                 ["a"], ["b"])
    odd = pd.DataFrame({"n": [1.0, np.inf, -np.inf, 2.0, 3.0, 4.0, 5.0]})
    assert all(np.isfinite(e["feature_value"]).all() for e in M.get_bins_mapping(odd, "n"))
    huge = M.get_bins_mapping(pd.DataFrame({"n": [1, 2, 3, 4]}), "n", bins_count=10 ** 30)
    assert huge == []


@pytest.mark.parametrize("numerical", [False, True])
def test_mapping_over_no_protected_values_maps_no_values(numerical):
    map_groups = (M.get_indirect_majority_minority_for_numerical_attr if numerical
                  else M.get_indirect_majority_minority_for_categorical_attr)
    groups = ([[0, 5]], [[6, 9]]) if numerical else (["a"], ["b"])
    df = pd.DataFrame({"p": [1, 7, 3] if numerical else ["a", "b", "a"],
                       "x": ["u", "v", "u"], "n": [1.0, 2.0, 3.0]})
    blank = df.assign(p=np.nan if numerical else None)
    for data in (df.iloc[:0], blank):
        # every group matches no row: each is mapped to empty value lists, and told
        with pytest.warns(ZerinHalvoWarning) as told:
            for attributes in (["x", "n"], ["n"]):
                assert map_groups(data, "p", attributes, *groups) == tuple(
                    [{"feature_value": side[0],
                      "correlations": [{"feature": a, "values": []} for a in attributes]}]
                    for side in groups)
            # without co-related attributes, or without groups, nothing is mapped
            assert map_groups(data, "p", [], *groups) == (
                [{"feature_value": groups[0][0], "correlations": []}],
                [{"feature_value": groups[1][0], "correlations": []}])
            assert map_groups(data, "p", ["x"], [], []) == ([], [])
        said = [str(w.message) for w in told if w.category is ZerinHalvoWarning]
        assert said and all("mapped to empty value lists" in m for m in said), said
    # groups that match no row, or co-related attributes without values, stand
    majority, minority = map_groups(df.assign(n=np.nan), "p", ["n"], *groups)
    assert majority[0]["correlations"] == [{"feature": "n", "values": []}]
    unmatched = ([[50, 60]], [[70, 80]]) if numerical else (["z"], ["y"])
    majority, _ = map_groups(df, "p", ["x"], *unmatched)
    assert majority[0]["correlations"] == [{"feature": "x", "values": []}]
