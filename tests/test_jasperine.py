"""Majority/minority mapping of a protected attribute onto its co-related
attributes: group rows, category shares and natural-breaks bins."""
import jenkspy
import numpy as np
import pandas as pd
import pytest

from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M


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
    low, both, inverted = [18, 25], (25, 40), [40, 18]
    majority, minority = M.get_indirect_majority_minority_for_numerical_attr(
        df, "age", ["c"], [low, both], [inverted])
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
    assert values_of(entry) == [("v{:02d}".format(i), round((12 - i) / n, 4)) for i in range(10)]

    df = pd.DataFrame({"c": ["a"] * 5 + ["b"] * 5 + ["c"] * 5 + [None] * 5})
    assert values_of(M.get_mapping_for_co_related_attributes(df, ["c"])[0]) == [
        ("a", 0.25), ("b", 0.25), ("c", 0.25)]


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
    got = values_of(M.get_mapping_for_co_related_attributes(df, ["c"])[0])
    assert got == expected and [type(v) for v, _ in got] == [type(v) for v, _ in expected]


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
    ("float64", [1.0, 2.5, 4.0], [[1.0, 2.5], [2.6, 4.0]]),
    ("float64", [1.05, 2.05, 12.0], [[1.05, 2.05], [2.06, 12.0]]),  # one zero: 0.01 above
])
def test_bins_from_breaks(monkeypatch, dtype, breaks, bins):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: breaks)
    df = pd.DataFrame({"v": np.arange(1, 13).astype(dtype)})
    got = [v["feature_value"] for v in M.get_bins_mapping(df, "v", bins_count=len(breaks) - 1)]
    assert got == bins
    for pair, want in zip(got, bins):
        assert [type(x) for x in pair] == [type(x) for x in want]


def test_bin_counts_use_exact_bounds(monkeypatch):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [1.0, 2.5, 4.0])
    df = pd.DataFrame({"v": [1.0, 2.5, 2.55, 2.6, 4.0, np.nan, 3.0, 1.5]})
    # 2.55 lies between the bins and the missing value in none; shares are
    # of all 8 rows.
    assert values_of(M.get_mapping_for_co_related_attributes(df, ["v"])[0]) == [
        ([1.0, 2.5], 0.375), ([2.6, 4.0], 0.375)]


def test_float_bin_starts_use_the_utility_class(monkeypatch):
    calls = []
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [0.0, 0.05, 1.0])
    monkeypatch.setattr(IndirectBiasUtil, "get_num_of_zeros_after_decimal",
                        classmethod(lambda cls, value: calls.append(value) or 3))
    df = pd.DataFrame({"v": [0.0, 0.05, 0.06, 1.0]})
    assert values_of(M.get_mapping_for_co_related_attributes(df, ["v"])[0]) == [
        ([0.0, 0.05], 0.5), ([0.05, 1.0], 0.5)]
    assert calls == [0.05]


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
        pd.DataFrame({"v": [2.0] * 5 + [np.nan]}), ["v"])[0]) == [([2.0, 2.0], 0.8333)]
    assert M.get_bins_mapping(pd.DataFrame({"v": [np.nan] * 4}), "v") == []


def test_numerical_bins_start_one_above_every_break(monkeypatch):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [1, 5, 6, 10, 12])
    df = pd.DataFrame({"n": [1.5, 2.0], "c": ["a", "b"]})
    assert M.get_numerical_bins(df, ["n", "c"], 4) == {"n": [[2, 5], [6, 6], [7, 10], [11, 12]]}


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
