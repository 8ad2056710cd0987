"""The online indirect-bias utility: protected attributes and the recompute
decision, stored correlation information, number and range helpers, and the
distribution of co-related attributes over one group."""
import copy
import datetime as dt
import warnings

import jenkspy
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.runtime.indirect_bias.utils import garrowby
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil as U
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from helpers import refused


# ---------------------------------------------------------------------------
# Fixtures
# ---------------------------------------------------------------------------

def subscription(*fields):
    return {"entity": {"asset_properties": {"output_data_schema": {"fields": list(fields)}}}}


def field(name, role=None, metadata=True):
    f = {"name": name}
    if metadata:
        f["metadata"] = {} if role is None else {"modeling_role": role}
    return f


def valid_entry(name, majority=("a",), minority=("b",)):
    """A feature entry whose stored correlation information is complete."""
    correlations = [{"feature": "x", "values": []}, {"feature": "y", "values": []}]
    return {
        "feature": name, "majority": list(majority), "minority": list(minority),
        "correlated_attributes": [{"feature": "x", "correlation_value": 0.6},
                                  {"feature": "y", "correlation_value": 0.3}],
        "correlated_majority": [{"feature_value": g, "correlations": correlations}
                                for g in majority],
        "correlated_minority": [{"feature_value": g, "correlations": correlations}
                                for g in minority],
    }


# ---------------------------------------------------------------------------
# Protected attributes and the recompute decision
# ---------------------------------------------------------------------------

def test_protected_attributes_are_decided_by_the_first_field_of_the_name():
    params = {"features": [{"feature": "sex"}, {"feature": "age"}, {"feature": "race"},
                           {"feature": "zip"}, {"feature": "sex"}]}
    sub = subscription(field("sex", "meta-field"),
                       field("age", metadata=False), field("age", "meta-field"),
                       field("race"), field("zip", "feature"))
    assert U.get_protected_attributes(params, sub) == ["sex", "sex"]


def test_null_metadata_is_no_metadata():
    params = {"features": [{"feature": "sex"}, {"feature": "age"}]}
    sub = subscription({"name": "sex", "metadata": None}, field("age", "meta-field"))
    assert U.get_protected_attributes(params, sub) == ["age"]
    config = {"parameters": params}
    assert U.process_indirect_bias(config, sub) is True
    assert params["protected_attributes"] == ["age"]


def test_protected_attributes_need_the_subscription_path_and_entry_names():
    with pytest.raises(KeyError):
        U.get_protected_attributes({"features": []}, {"entity": {"asset_properties": {}}})
    assert U.get_protected_attributes({"features": []}, subscription()) == []
    with pytest.raises(KeyError):
        U.get_protected_attributes({"features": [{"majority": []}]}, subscription())


@pytest.mark.parametrize("flag, forced", [
    (True, True), ("TRUE", True), ("True", True), (False, False), ("false", False),
    (1, False), ("1", False), (None, False)])
def test_process_indirect_bias_forced_by_a_value_reading_true(flag, forced):
    config = {"parameters": {"features": [valid_entry("sex")], "process_indirect_bias": flag}}
    sub = subscription(field("sex", "meta-field"))
    assert U.process_indirect_bias(config, sub) is forced
    # A forced computation writes nothing; otherwise the attribute is recorded.
    assert ("protected_attributes" in config["parameters"]) is not forced


def test_process_indirect_bias_marks_entries_up_to_the_first_without_information():
    first = {"feature": "sex", "majority": ["m"], "minority": ["f"]}
    second = valid_entry("age")
    config = {"parameters": {"features": [first, second]}}
    sub = subscription(field("sex", "meta-field"), field("age", "meta-field"))
    assert U.process_indirect_bias(config, sub) is True
    assert config["parameters"]["protected_attributes"] == ["sex", "age"]
    assert first["is_protected_attribute"] is True
    assert "is_protected_attribute" not in second

    config = {"parameters": {"features": [valid_entry("sex"), valid_entry("age")]}}
    assert U.process_indirect_bias(config, sub) is False
    assert all(e["is_protected_attribute"] for e in config["parameters"]["features"])


def test_process_indirect_bias_without_protected_attributes_changes_nothing():
    config = {"parameters": {"features": [], "protected_attributes": ["old"]}}
    before = copy.deepcopy(config)
    assert U.process_indirect_bias(config, subscription()) is False
    assert config == before
    with pytest.raises(KeyError):
        U.process_indirect_bias({}, subscription())


def test_feature_details_first_match_and_missing_name():
    first, second = {"feature": "a", "n": 1}, {"feature": "a", "n": 2}
    assert U.get_feature_details("a", [first, second]) is first
    assert U.get_feature_details("z", [first]) is None
    assert U.get_feature_details("z", []) is None
    with pytest.raises(KeyError):
        U.get_feature_details("b", [{"x": 1}, {"feature": "b"}])


def test_is_protected_attribute_co_related_and_skip_perturbation():
    protected_empty = {"feature": "sex", "correlated_attributes": []}
    protected_full = {"feature": "age", "correlated_attributes": [{"feature": "x"}]}
    config = {"parameters": {"features": [protected_empty, protected_full, {"feature": "zip"}],
                             "protected_attributes": ["sex", "age"]}}
    assert U.is_protected_attribute(config, "sex") is True
    assert U.is_protected_attribute(config, "zip") is False
    assert U.co_related_attributes_exist(config, "sex") is False
    assert U.co_related_attributes_exist(config, "age", feature_details={}) is True
    assert U.co_related_attributes_exist(config, "missing") is False
    # Handed-over details take the place of the lookup.
    assert U.co_related_attributes_exist(config, "sex", protected_full) is True
    assert U.skip_perturbation(config, "sex") is True
    assert U.skip_perturbation(config, "age") is False
    assert U.skip_perturbation(config, "zip") is False

    unflagged = {"parameters": {"features": [protected_empty]}}
    assert U.is_protected_attribute(unflagged, "sex") is False
    assert U.skip_perturbation(unflagged, "sex") is False
    with pytest.raises(TypeError):
        U.is_protected_attribute({"parameters": {"protected_attributes": None}}, "sex")


def test_skip_perturbation_goes_through_the_class():
    calls = []

    class Probe(U):
        @classmethod
        def co_related_attributes_exist(cls, fairness_configuration, fairness_attribute,
                                        feature_details=None):
            calls.append(feature_details)
            return 0

    config = {"parameters": {"features": [], "protected_attributes": ["sex"]}}
    assert Probe.skip_perturbation(config, "sex", {"k": 1}) is True
    assert calls == [{"k": 1}]


def config_params(*entries, protected=None):
    params = {"features": list(entries)}
    if protected is not None:
        params["protected_attributes"] = protected
    return params


@pytest.mark.parametrize("existing_pa, new_pa, new_majority, modified", [
    (["a", "b"], ["b", "a"], ["m"], False),    # order of the names does not count
    (["a"], ["a", "a"], ["m"], True),          # duplicates count through the length
    (["a"], ["b"], ["m"], True),               # another attribute
    (None, ["a"], ["m"], True),                # nothing stored before
    (["a"], ["a"], ["m", "n"], True),          # groups changed
])
def test_is_protected_attr_config_modified_cases(existing_pa, new_pa, new_majority, modified):
    old = [{"feature": n, "majority": ["m"], "minority": ["f"]} for n in ("a", "b")]
    new = [{"feature": n, "majority": list(new_majority), "minority": ["f"]} for n in ("a", "b")]
    existing = config_params(*old, protected=existing_pa)
    assert U.is_protected_attr_config_modified(existing, config_params(*new), new_pa) is modified


def test_config_modified_without_new_protected_attributes_drops_the_stored_list():
    for empty in (None, []):
        existing = config_params(protected=["a"])
        assert U.is_protected_attr_config_modified(existing, config_params(), empty) is False
        assert "protected_attributes" not in existing


def test_config_modified_carries_stored_keys_over_and_reordered_groups_count():
    stored = valid_entry("sex", majority=("m",), minority=("f",))
    stored["is_protected_attribute"] = True
    stored["custom"] = {"kept": 1}
    new = {"feature": "sex", "majority": ["m"], "minority": ["f"], "custom": "new"}
    existing = config_params(stored, protected=["sex"])
    assert U.is_protected_attr_config_modified(existing, config_params(new), ["sex"]) is False
    assert new["custom"] == "new"  # present keys are left alone
    for key in ("correlated_attributes", "correlated_majority", "correlated_minority",
                "is_protected_attribute"):
        assert new[key] is stored[key]

    reordered = {"feature": "sex", "majority": ["m"], "minority": ["f"]}
    two = valid_entry("sex", majority=("m", "n"))
    existing = config_params(two, protected=["sex"])
    reordered["majority"] = ["n", "m"]
    assert U.is_protected_attr_config_modified(existing, config_params(reordered), ["sex"])
    with pytest.raises(TypeError):  # no new entry for a protected attribute
        U.is_protected_attr_config_modified(existing, config_params(), ["sex"])


# ---------------------------------------------------------------------------
# Stored correlation information
# ---------------------------------------------------------------------------

class DerivedDict(dict):
    pass


@pytest.mark.parametrize("change, valid", [
    (lambda e: None, True),
    (lambda e: e.pop("correlated_attributes"), False),
    (lambda e: e.update(correlated_attributes=None), False),
    # No co-related attributes: nothing else is read.
    (lambda e: [e.update(correlated_attributes=[]), e.pop("majority"), e.pop("minority"),
                e.pop("correlated_majority"), e.pop("correlated_minority")], True),
    (lambda e: e["correlated_attributes"][0].update(correlation_value=0), True),
    (lambda e: e["correlated_attributes"][0].update(correlation_value=None), False),
    (lambda e: e["correlated_attributes"][0].pop("correlation_value"), False),
    (lambda e: e["correlated_attributes"].append("x"), False),
    (lambda e: e.update(correlated_attributes=[
        DerivedDict(feature="x", correlation_value=0.6),
        DerivedDict(feature="y", correlation_value=0.3)]), False),
    # One mapping entry more than groups.
    (lambda e: e["correlated_majority"].append(
        {"feature_value": "z", "correlations": e["correlated_majority"][0]["correlations"]}),
     False),
    # Attribute entries in another order are accepted.
    (lambda e: e["correlated_majority"][0].update(
        correlations=[{"feature": "y"}, {"feature": "x"}]), True),
    # The right length with one name replaced.
    (lambda e: e["correlated_minority"][0].update(
        correlations=[{"feature": "x"}, {"feature": "w"}]), False),
    (lambda e: e["correlated_majority"][0].pop("correlations"), False),
    (lambda e: e["correlated_majority"][0].update(feature_value="other"), False),
    # An invalid majority side is decided before the minority side is read.
    (lambda e: [e.update(correlated_majority=None), e.pop("minority")], False),
])
def test_does_correlation_information_exist(change, valid):
    entry = copy.deepcopy(valid_entry("sex"))
    change(entry)
    assert U.does_correlation_information_exist(entry) is valid


def test_correlation_checks_errors():
    entry = valid_entry("sex")
    del entry["majority"]
    with pytest.raises(TypeError):
        U.does_correlation_information_exist(entry)
    with pytest.raises(AttributeError):
        U.does_correlation_information_exist(None)
    with pytest.raises(AttributeError):
        U.get_correlations_for_maj_min_group(["text"], "a")


def test_maj_min_mapping_matching_rules():
    x, y = {"feature": "x"}, {"feature": "y"}
    # Names are counted per co-related attribute, not compared as sets.
    assert U.validate_maj_min_mapping([{"feature_value": "a", "correlations": [x, x]}], ["a"],
                                      [x, y]) is False
    assert U.validate_maj_min_mapping([{"feature_value": "a", "correlations": [x, y]}], ["a"],
                                      [x, x]) is True
    # A repeated group finds the first entry every time.
    mapping = [{"feature_value": "a", "correlations": [x]}, {"feature_value": "b"}]
    assert U.validate_maj_min_mapping(mapping, ["a", "a"], [x]) is True
    assert U.validate_maj_min_mapping([], [], [x]) is True
    assert U.validate_maj_min_mapping(None, ["a"], [x]) is False


def test_correlations_lookup_by_value_equality():
    first, second = [{"feature": "x"}], [{"feature": "y"}]
    mapping = [{"feature_value": [20.0, 30.0], "correlations": first},
               {"feature_value": 20, "correlations": second},
               {"feature_value": 20, "correlations": []}]
    assert U.get_correlations_for_maj_min_group(mapping, [20, 30]) is first
    assert U.get_correlations_for_maj_min_group(mapping, 20.0) is second
    assert U.get_correlations_for_maj_min_group(mapping, "20") is None
    assert U.get_correlations_for_maj_min_group(None, 20) is None


# ---------------------------------------------------------------------------
# Number and range helpers
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("value, zeros", [
    (0.0000456, 4), (0.00406, 2), (0.05, 1), (12.5, 0), (7, 0), (3.0, 0), (0.1, 1),
    (0.01, 2), (0.02, 1), (5.01, 2), (2.000001, 5), (-0.25, 0), (True, 0)])
def test_zeros_after_decimal(value, zeros):
    result = U.get_num_of_zeros_after_decimal(value)
    assert result == zeros and type(result) is int


@pytest.mark.parametrize("value, error", [
    (None, TypeError), ("0.5", TypeError), (float("nan"), ValueError), (float("inf"), ValueError)])
def test_zeros_after_decimal_errors(value, error):
    with pytest.raises(error):
        U.get_num_of_zeros_after_decimal(value)


@pytest.mark.parametrize("value, result", [
    ("5", 5), ("5.0", 5), (" 2.50 ", 2.5), ("1e3", 1000), (7, 7), (2.5, 2.5), (True, 1),
    ("inf", float("inf")),
    # numpy floats of another width: the number their own shortest text spells
    (np.float32(0.1), 0.1), (np.float16(0.1), 0.1), (np.float32(3.0), 3), (np.float64(0.1), 0.1)])
def test_numeric_value(value, result):
    out = U.get_numeric_value(value)
    assert out == result and type(out) is type(result)


@pytest.mark.parametrize("value, error", [("abc", ValueError), ("", ValueError),
                                          (None, TypeError), ([1], TypeError)])
def test_numeric_value_errors(value, error):
    with pytest.raises(error):
        U.get_numeric_value(value)


@pytest.mark.parametrize("text, result", [
    ("10-20", [10, 20]), ("10.5 - 20.25", [10.5, 20.25]), ("1.0-2.0", [1, 2]),
    ("1e5-2e5", [100000, 200000]), ("5-3-7", [5, 3]), ("20-10", [20, 10]),
    ("  3 -  8 ", [3, 8]), ("-5 - -3", [-5, -3]), (" -2.5--1.25 ", [-2.5, -1.25]),
    ("1E-5-2e+3", [1e-05, 2000])])
def test_numerical_range(text, result):
    out = U.get_numerical_range(text)
    assert out == result and [type(v) for v in out] == [type(v) for v in result]


@pytest.mark.parametrize("text, error", [("3", IndexError), ("--5-3", ValueError),
                                         ("1-a", ValueError), ("5---3", ValueError),
                                         ("1e--5-3", ValueError), (None, ValueError)])
def test_numerical_range_errors(text, error):
    with pytest.raises(error):
        U.get_numerical_range(text)


@pytest.mark.parametrize("bounds, text", [
    ([10, 20], "10-20"), ([10.0, 20.0], "10.0-20.0"), ([10.5, 20.25], "10.5-20.25"),
    ([1e-5, 1], "1e-05-1"), ([-5, 3], "-5-3"), ((1, 2, 3), "1-2"), (["a", None], "a-None")])
def test_formatted_range(bounds, text):
    assert U.get_formatted_range(bounds) == text


@pytest.mark.parametrize("bounds", [
    [-5, 3], [1e-05, 1], [-2.5, -1.25], [10.0, 20.5], [-1e-07, 2.5e+16], [0, -0.001],
    [-1.7976931348623157e308, 5e-324]])
def test_range_text_reads_back(bounds):
    text = U.get_formatted_range(bounds)
    assert U.get_numerical_range(text) == bounds


def test_formatted_range_round_trip_and_errors():
    assert U.get_numerical_range(U.get_formatted_range([10.0, 20.5])) == [10, 20.5]
    with pytest.raises(IndexError):
        U.get_formatted_range([1])
    with pytest.raises(TypeError):
        U.get_formatted_range(None)


# ---------------------------------------------------------------------------
# Distribution of a group
# ---------------------------------------------------------------------------

def up(x):
    """The next number above x: where a float bin starts after a break."""
    return float(np.nextafter(x, np.inf))


def rec(value, count, label, percent, favourable):
    return {"correlated_feature_value": value, "count": count, "label": label,
            "total_rows_percent": percent, "is_favourable": favourable}


INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}


def frame():
    # 8 rows of group "m" and 2 of "f".
    return pd.DataFrame({
        "sex": ["m"] * 8 + ["f"] * 2,
        "age": [18, 25, 30, 40, 41, 55, 60, 70, 20, 22],
        "income": [10.0, 30.0, 35.0, 40.0, 50.0, 60.0, 70.0, 80.0, 30.0, 45.0],
        "city": ["n", "n", "s", "s", "s", "e", "e", "w", "n", "s"],
        "y": [1, 0, 1, 1, 0, 0, 1, 1, 0, 1],
    })


def config_for(attribute, correlations, groups=("m",), side="correlated_minority"):
    entry = {"feature": attribute, side: [{"feature_value": g, "correlations": correlations}
                                          for g in groups]}
    return {"parameters": {"features": [entry]}}


def test_distribution_records_keys_order_and_counts():
    correlations = [
        {"feature": "income", "values": [{"feature_value": [30, 40]},
                                         {"feature_value": [90.0, 99.0]}]},
        {"feature": "city", "values": [{"feature_value": "e"}, {"feature_value": "s"},
                                       {"feature_value": "n"}]},
    ]
    result = U.compute_correlated_attr_distribution(frame(), config_for("sex", correlations),
                                                    INPUTS, "sex", "m")
    assert list(result) == ["income", "city"]
    income_value = correlations[0]["values"][0]["feature_value"]
    # Rows at both bounds belong to the range; 3 of 8 rows: 0.375, rounded
    # to 0.38 (an exact half, to the even digit), times 100.
    assert result["income"] == [rec([30, 40], 2, 1, 38.0, True), rec([30, 40], 1, 0, 38.0, False)]
    assert result["income"][0]["correlated_feature_value"] is income_value
    assert list(result["income"][0]) == ["correlated_feature_value", "count", "label",
                                         "total_rows_percent", "is_favourable"]
    assert result["city"] == [
        rec("e", 1, 1, 25.0, True), rec("e", 1, 0, 25.0, False),
        rec("s", 2, 1, 38.0, True), rec("s", 1, 0, 38.0, False),
        rec("n", 1, 1, 25.0, True), rec("n", 1, 0, 25.0, False)]


@pytest.mark.parametrize("rows, of, percent", [
    (29, 100, 28.999999999999996), (1, 8, 12.0), (3, 8, 38.0), (5, 8, 62.0), (1, 3, 33.0),
    (2, 3, 67.0), (7, 7, 100.0), (1, 20001, 0.0), (57, 100, 56.99999999999999),
    (1, 200, 1.0), (3, 200, 1.0)])
def test_distribution_percent_is_the_share_rounded_then_times_100(rows, of, percent):
    """The share of the group's rows rounded to 2 decimals (ties to even on the
    exact double), then times 100: a whole percentage up to float rounding,
    bit for bit what Python computes."""
    data = pd.DataFrame({"g": ["a"] * of, "v": ["p"] * rows + ["q"] * (of - rows), "y": [1] * of})
    config = config_for("g", [{"feature": "v", "values": [{"feature_value": "p"}]}], ("a",))
    for _ in range(2):  # nothing kept between calls
        result = U.compute_correlated_attr_distribution(data, config, INPUTS, "g", "a")
        assert result["v"] == [rec("p", rows, 1, percent, True)]  # label 0 has no row
        got = result["v"][0]["total_rows_percent"]
        assert type(got) is float and got.hex() == (round(rows / of, 2) * 100).hex()


NOON = pd.Timestamp("2024-01-02 12:30:00")


@pytest.mark.parametrize("stored", [
    "2024-01-02", "2024-01-02 00:00:00", "2024-01-02T00:00:00.000Z", pd.Timestamp("2024-01-02"),
    dt.date(2024, 1, 2), np.datetime64("2024-01-02"), dt.datetime(2024, 1, 2)])
@pytest.mark.parametrize("column", [
    [dt.date(2024, 1, 2), dt.date(2024, 1, 3), None, dt.date(2024, 1, 2)],
    pd.to_datetime(["2024-01-02", "2024-01-03", None, "2024-01-02"]),
    ["2024-01-02", "2024-01-03", None, "2024-01-02"],
    ["2024-01-02T00:00:00.000Z", "2024-01-03T00:00:00.000Z", None, "2024-01-02T00:00:00.000Z"],
    pd.Series([dt.date(2024, 1, 2), dt.date(2024, 1, 3), None, dt.date(2024, 1, 2)],
              dtype=pd.ArrowDtype(pa.date32())),
], ids=["date objects", "datetime64", "texts", "ISO texts", "date32[pyarrow]"])
def test_a_stored_value_that_names_a_date_meets_it_in_every_form(stored, column):
    """A stored value that names a date (its text, as the mapping stores it,
    or a date, Timestamp or datetime64 of a mapping built by hand) meets
    that date's rows whatever form the column holds them in; the record
    keeps the stored value itself."""
    data = pd.DataFrame({"g": ["m"] * 4, "d": column, "y": [1, 1, 1, 0]})
    correlations = [{"feature": "d", "values": [{"feature_value": stored}]}]
    result = U.compute_correlated_attr_distribution(data, config_for("g", correlations), INPUTS,
                                                    "g", "m")
    assert result == {"d": [rec(stored, 1, 1, 50.0, True), rec(stored, 1, 0, 50.0, False)]}
    assert result["d"][0]["correlated_feature_value"] is stored


@pytest.mark.parametrize("stored, column, rows", [
    ("2024-01-02 12:30:00", [NOON, NOON + pd.Timedelta(1, "s"), NOON.date()], 1),
    ("2024-01-02 12:30:00", ["2024-01-02T12:30:00.000Z", "2024-01-02T12:30:01.000Z", None], 1),
    (NOON.to_pydatetime(), pd.Series([NOON, pd.NaT, NOON]), 2),
    ("2024-01-02", pd.Series([NOON, NOON.normalize(), NOON]), 1),  # a time is no date
], ids=["times", "ISO texts", "datetime", "midnight only"])
def test_a_stored_time_meets_the_same_wall_time(stored, column, rows):
    """A time of day is met by the same time, as the keyed checks read it; a
    date meets midnights only."""
    data = pd.DataFrame({"g": ["m"] * 3, "d": column, "y": [1, 1, 1]})
    correlations = [{"feature": "d", "values": [{"feature_value": stored}]}]
    result = U.compute_correlated_attr_distribution(data, config_for("g", correlations), INPUTS,
                                                    "g", "m")
    assert [r["count"] for r in result["d"]] == [rows]


@pytest.mark.parametrize("column, group, selected", [
    ([True, False, True], "True", 2),
    ([True, False, True], "False", 1),
    ([True, False, True], "false", 0),
    (np.array(["1", "2", "1"], dtype=object), 1, 2),
    ([18, 25, 26], "[18, 25]", 2),
    ([18.0, 25.5, 26.0], [18, 25.5], 2),
    (pd.Categorical([1, 2, 1]), "1", 2),            # text parsed, compared by pandas
    (np.array([1, 2, 1], dtype=np.int32), "1", 2),  # text parsed, compared by pandas
])
def test_group_selection_by_dtype(column, group, selected):
    data = pd.DataFrame({"g": column, "v": ["p", "p", "p"], "y": [1, 1, 1]})
    config = {"parameters": {"features": [{"feature": "g", "correlated_minority": [
        {"feature_value": v, "correlations": [{"feature": "v", "values": [{"feature_value": "p"}]}]}
        for v in (True, False, "1", [18, 25], [18.0, 25.5], "a", 1)]}]}}
    result = U.compute_correlated_attr_distribution(data, config, INPUTS, "g", group)
    if selected == 0:
        assert result == {}
    else:
        assert result["v"][0]["count"] == selected


GROUPED = pd.DataFrame({"x": ["u", "v", "v", "u", "w", None], "y": [1, 0, 1, 1, 0, 1]})


@pytest.mark.parametrize("column, majority, minority", [
    ([True, True, False, True, False, True], ["True"], ["False"]),
    ([True, True, False, True, False, True], [True], [False]),
    (np.array(["1", "1", "0", "1", "0", "1"], dtype=object), [1], [0]),
    (pd.Categorical(["m", "m", "f", "m", "f", "m"]), ["m"], ["f"]),
    (pd.array(["m", "m", "f", "m", "f", "m"], dtype="string"), ["m"], ["f"]),
    (pd.Categorical([1, 1, 0, 1, 0, 1]), ["1"], ["0"]),
])
def test_distribution_finds_the_mapping_written_for_its_groups(column, majority, minority):
    """Groups as the caller lists them (the text "True" of a bool attribute,
    the number 1 of a text one), mapped and then distributed: every row of
    the group is counted once."""
    df = GROUPED.assign(p=column)
    co_majority, co_minority = MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        df, "p", ["x"], majority, minority)
    entry = {"feature": "p", "majority": majority, "minority": minority,
             "correlated_attributes": [{"feature": "x", "correlation_value": 0.5}],
             "correlated_majority": co_majority, "correlated_minority": co_minority}
    config = {"parameters": {"features": [entry]}}
    for groups, is_majority, size in ((majority, True, 4), (minority, False, 2)):
        result = U.compute_correlated_attr_distribution(df, config, INPUTS, "p", groups[0],
                                                        is_majority=is_majority)
        assert sum(r["count"] for r in result["x"]) == size
        # The mapping holds the group's own values, the missing one included.
        (mapped,) = (e for e in entry["correlated_majority" if is_majority
                                      else "correlated_minority"])
        weights = [v["relative_weight"] for v in mapped["correlations"][0]["values"]]
        assert sum(weights) == pytest.approx(1.0, abs=1e-4)


def test_missing_values_are_counted_as_a_value_of_their_own():
    df = GROUPED.assign(p="m", n=[1.0, np.nan, 2.0, 3.0, np.nan, 4.0])
    correlations = [{"feature": "x", "values": [{"feature_value": "u"}, {"feature_value": None}]},
                    {"feature": "n", "values": [{"feature_value": [1.0, 4.0]},
                                                {"feature_value": None}]}]
    result = U.compute_correlated_attr_distribution(df, config_for("p", correlations), INPUTS,
                                                    "p", "m")
    assert result["x"] == [rec("u", 2, 1, 33.0, True), rec(None, 1, 1, 17.0, True)]
    assert result["n"] == [rec([1.0, 4.0], 4, 1, 67.0, True), rec(None, 2, 0, 33.0, False)]


def test_distribution_of_a_mapping_of_columns():
    correlations = [{"feature": "city", "values": [{"feature_value": "s"}]}]
    config = config_for("sex", correlations)
    data = frame()
    as_frame = U.compute_correlated_attr_distribution(data, config, INPUTS, "sex", "m")
    columns = {name: data[name].tolist() for name in data.columns}
    assert U.compute_correlated_attr_distribution(columns, config, INPUTS, "sex", "m") == as_frame
    series = {name: data[name].set_axis(range(100, 110)) for name in data.columns}
    assert U.compute_correlated_attr_distribution(series, config, INPUTS, "sex", "m") == as_frame


def test_distribution_empty_results_and_mapping_side():
    correlations = [{"feature": "city", "values": [{"feature_value": "n"}]}]
    # No rows in the group: the configuration is not even read.
    assert U.compute_correlated_attr_distribution(frame(), {}, INPUTS, "sex", "x") == {}
    with pytest.warns(ZerinHalvoWarning, match="No distribution for the protected attribute 'sex'"):
        assert U.compute_correlated_attr_distribution(
            frame(), config_for("other", correlations), INPUTS, "sex", "m") == {}
    majority_only = config_for("sex", correlations, side="correlated_majority")
    with pytest.warns(ZerinHalvoWarning, match="holds no 'correlated_minority'"):
        assert U.compute_correlated_attr_distribution(frame(), majority_only, INPUTS, "sex", "m") == {}
    assert U.compute_correlated_attr_distribution(frame(), majority_only, INPUTS, "sex", "m",
                                                  is_majority=True)["city"]
    with pytest.warns(ZerinHalvoWarning, match="No distribution for the protected attribute 'sex'"):
        assert U.compute_correlated_attr_distribution(
            frame(), config_for("sex", []), INPUTS, "sex", "m") == {}
    # An attribute none of whose values has rows is present with no records.
    absent = [{"feature": "city", "values": [{"feature_value": "zzz"}]}]
    assert U.compute_correlated_attr_distribution(
        frame(), config_for("sex", absent), INPUTS, "sex", "m") == {"city": []}


def test_distribution_range_labels_and_repeated_attributes():
    inputs = {"class_label": "income", "favourable_class": [[0, 35]],
              "unfavourable_class": [[35, 100], 80.0]}
    correlations = [{"feature": "city", "values": [{"feature_value": "s"}]},
                    {"feature": "age", "values": [{"feature_value": [18, 30]}]},
                    {"feature": "city", "values": [{"feature_value": "e"}]}]
    result = U.compute_correlated_attr_distribution(frame(), config_for("sex", correlations),
                                                    inputs, "sex", "m")
    assert list(result) == ["city", "age"]
    # Overlapping range labels count a row once for each.
    assert result["city"] == [rec("e", 2, [35, 100], 25.0, False)]
    # 3 rows of 8: 38.0 percent (0.375 rounded to the even digit).
    assert result["age"] == [rec([18, 30], 3, [0, 35], 38.0, True),
                             rec([18, 30], 1, [35, 100], 38.0, False)]


def test_distribution_distinct_values_when_none_are_stored(monkeypatch):
    correlations = [{"feature": "city"}, {"feature": "age", "values": []},
                    {"feature": "income", "values": None}]
    data = frame().iloc[:4]
    result = U.compute_correlated_attr_distribution(data, config_for("sex", correlations),
                                                    INPUTS, "sex", "m")
    # Fewer than 5 group rows: distinct values, numbers matched by equality.
    assert [(r["correlated_feature_value"], r["label"]) for r in result["city"]] == [
        ("n", 1), ("n", 0), ("s", 1)]
    assert [r["correlated_feature_value"] for r in result["age"]] == [18, 25, 30, 40]

    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: [10.0, 35.0, 50.0, 70.0, 80.0])
    result = U.compute_correlated_attr_distribution(frame(), config_for("sex", correlations[2:]),
                                                    INPUTS, "sex", "m")
    assert [r["correlated_feature_value"] for r in result["income"]] == [
        [10.0, 35.0], [10.0, 35.0], [up(35.0), 50.0], [up(35.0), 50.0], [up(50.0), 70.0],
        [up(50.0), 70.0], [up(70.0), 80.0]]


def test_distribution_with_a_replaced_record_method_sees_each_values_rows():
    seen = []

    class Probe(U):
        @classmethod
        def get_attr_value_disribution(cls, df, attr_value, label, label_column, is_favourable,
                                       total_rows_percent):
            seen.append((list(df.index), label))
            return super().get_attr_value_disribution(df, attr_value, label, label_column,
                                                      is_favourable, total_rows_percent)

    correlations = [{"feature": "city", "values": [{"feature_value": "s"}, {"feature_value": "x"}]}]
    config = config_for("sex", correlations)
    assert Probe.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m") == \
        U.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m")
    assert seen == [([2, 3, 4], 1), ([2, 3, 4], 0)]


@pytest.mark.parametrize("data_change, config, inputs, group, error", [
    (None, config_for("sex", [{"feature": "city"}]), {"class_label": "y"}, "m", KeyError),
    (None, {"parameters": {}}, INPUTS, "m", KeyError),
    (None, config_for("sex", [{"feature": "city"}], groups=("f",)), INPUTS, "m", TypeError),
    (None, config_for("sex", ["city"]), INPUTS, "m", AttributeError),
    (None, config_for("sex", [{"feature": "nope", "values": [{"feature_value": 1}]}]),
     INPUTS, "m", KeyError),
    ("age", config_for("age", []), INPUTS, 18, TypeError),
    ("age", config_for("age", []), INPUTS, [18], IndexError),
    ("age", config_for("age", []), INPUTS, "18-25", ValueError),
])
def test_distribution_errors(data_change, config, inputs, group, error):
    attribute = data_change or "sex"
    with pytest.raises(error):
        U.compute_correlated_attr_distribution(frame(), config, inputs, attribute, group)


def test_attr_value_distribution_record():
    df = frame()
    assert U.get_attr_value_disribution(df, "v", 1, "y", True, 50.0) == rec("v", 6, 1, 50.0, True)
    assert U.get_attr_value_disribution(df, "v", [0, 0], "y", False, 5.0) == rec(
        "v", 4, [0, 0], 5.0, False)
    assert U.get_attr_value_disribution(df, "v", 7, "y", True, 1.0) is None
    with pytest.raises(KeyError):
        U.get_attr_value_disribution(df, "v", 1, "nope", True, 1.0)


@pytest.mark.parametrize("dtype, breaks, bins", [
    ("int64", [1.0, 3.0, 5.0, 7.0, 9.0], [[1, 3], [4, 5], [6, 7], [8, 9]]),
    ("int64", [1.0, 2.0, 2.0, 3.0, 9.0], [[1, 2], [3, 3], [4, 9]]),
    ("float64", [0.5, 2.0, 3.0, 4.0, 6.0],
     [[0.5, 2.0], [up(2.0), 3.0], [up(3.0), 4.0], [up(4.0), 6.0]]),
    ("float64", [1.0, 1.0, 1.0, 1.0, 1.0], [[1.0, 1.0]]),
    ("float64", [0.00100001, 0.05, 0.25, 1.0, 2.0],
     [[0.00100001, 0.05], [up(0.05), 0.25], [up(0.25), 1.0], [up(1.0), 2.0]]),
])
def test_distinct_values_natural_breaks_bins(monkeypatch, dtype, breaks, bins):
    monkeypatch.setattr(jenkspy, "jenks_breaks", lambda values, n: breaks)
    df = pd.DataFrame({"v": np.arange(6).astype(dtype)})
    values = U.get_distinct_attribute_values(df, "v")
    assert values == [{"feature_value": b} for b in bins]
    for got, want in zip(values, bins):
        assert [type(x) for x in got["feature_value"]] == [type(x) for x in want]


@pytest.mark.parametrize("values, dtype", [
    ([3, 1, 3, 2, 5], "Int64"), ([3, None, 3, 2, 5], "Int64"), ([3, None, 3, 2, 5], "int64[pyarrow]")])
def test_distinct_values_of_numbers_in_a_nullable_type_are_its_own(values, dtype):
    """Numbers pandas holds in a nullable extension type make no int64
    column: their distinct values as the column holds them (whole numbers, not
    the floats of their plain form), told with the cast that bins them."""
    df = pd.DataFrame({"v": pd.Series(values, dtype=dtype)})
    for _ in range(2):
        with pytest.warns(ZerinHalvoWarning, match="'v'"):
            got = [e["feature_value"] for e in U.get_distinct_attribute_values(df, "v")]
        assert got == list(dict.fromkeys(values))
        assert all(v is None or int(v) == v and not isinstance(v, float) for v in got)
    assert str(df["v"].dtype) == dtype


def test_distinct_values_without_bins_and_with_real_breaks():
    objects = pd.DataFrame({"v": ["b", None, "a", "b", "c", "a"]})
    assert U.get_distinct_attribute_values(objects, "v") == [
        {"feature_value": v} for v in ["b", None, "a", "c"]]
    narrow = pd.DataFrame({"v": np.array([3, 1, 3, 2, 5], dtype=np.int32)})
    with pytest.warns(ZerinHalvoWarning) as caught:
        assert [e["feature_value"] for e in U.get_distinct_attribute_values(narrow, "v")] == [
            3, 1, 2, 5]
    # told, with the cast that bins it as int64
    (message,) = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert "'v' (int32)" in message
    cast = message.split("cast it first: ")[1]
    exec(cast, {"df": narrow})
    assert U.get_distinct_attribute_values(narrow, "v") == U.get_distinct_attribute_values(
        pd.DataFrame({"v": [3, 1, 3, 2, 5]}), "v")
    assert [e["feature_value"] for e in U.get_distinct_attribute_values(
        pd.DataFrame({"v": [9, 9, 1, 2]}), "v")] == [9, 1, 2]
    # jenkspy refuses constant columns and missing values: one class per
    # distinct finite value, missing values left out.
    constant = pd.DataFrame({"v": [1.0] * 6})
    assert U.get_distinct_attribute_values(constant, "v") == [{"feature_value": [1.0, 1.0]}]
    gaps = pd.DataFrame({"v": [1, 1, 2, 2, 3, 3]})
    assert [e["feature_value"] for e in U.get_distinct_attribute_values(gaps, "v")] == [
        [1, 1], [2, 2], [3, 3]]
    # Rows without a value are a value of their own, None, after the bins.
    missing = pd.DataFrame({"v": [np.nan, 1.0, 2.0, np.nan, 4.0, 8.0]})
    assert [e["feature_value"] for e in U.get_distinct_attribute_values(missing, "v")] == [
        [1.0, 1.0], [up(1.0), 2.0], [up(2.0), 4.0], [up(4.0), 8.0], None]
    assert U.get_distinct_attribute_values(pd.DataFrame({"v": [np.nan] * 5}), "v") == [
        {"feature_value": None}]
    mixed = pd.DataFrame({"v": ["b", np.nan, "a", None]})
    assert U.get_distinct_attribute_values(mixed, "v") == [
        {"feature_value": v} for v in ["b", None, "a"]]


def test_wrong_argument_counts_are_type_errors():
    with pytest.raises(TypeError):
        U.get_feature_details("a")
    with pytest.raises(TypeError):
        U.get_numeric_value(1, 2)
    with pytest.raises(TypeError):
        U.compute_correlated_attr_distribution(frame(), {}, INPUTS, "sex")


# ---------------------------------------------------------------------------
# Malformed input: a Python exception naming what is wrong, never a crash
# ---------------------------------------------------------------------------

def _uneven_columns():
    data = {name: list(values) for name, values in frame().items()}
    data["city"] = data["city"][:4]
    return data


@pytest.mark.parametrize("call, error, words", [
    (lambda: U.compute_correlated_attr_distribution(
        _uneven_columns(), config_for("sex", [{"feature": "city", "values": [{"feature_value": "s"}]}]),
        INPUTS, "sex", "m"), ValueError, ["data", "'sex'", "'city'", "10", "4"]),
    (lambda: U.compute_correlated_attr_distribution(
        {"sex": pd.Series(["m"] * 3), "city": pd.Series(["s"])}, {}, INPUTS, "sex", "m"),
     ValueError, ["data", "'city'"]),
    (lambda: U.compute_correlated_attr_distribution([["m", "s", 1]], {}, INPUTS, "sex", "m"),
     TypeError, ["data", "DataFrame"]),
    (lambda: U.compute_correlated_attr_distribution(None, {}, INPUTS, "sex", "m"),
     TypeError, ["data"]),
    (lambda: U.compute_correlated_attr_distribution({"sex": "m", "y": 5}, {}, INPUTS, "sex", "m"),
     TypeError, ["data", "'y'"]),
    (lambda: U.compute_correlated_attr_distribution(frame(), {}, dict(INPUTS, favourable_class=None),
                                                    "sex", "x"), ZerinHalvoWarning,
     ["inputs['favourable_class'] must be a list of classes", "not used"]),
    (lambda: U.compute_correlated_attr_distribution(frame(), {}, INPUTS, "age", "[18, "),
     SyntaxError, []),
    (lambda: U.get_numerical_range("\ud800-1"), UnicodeEncodeError, []),
    (lambda: U.get_numerical_range(b"1-2"), ValueError, []),
    (lambda: U.get_num_of_zeros_after_decimal(np.array([0.5, 0.25])), ValueError, []),
    (lambda: U.get_num_of_zeros_after_decimal(float("inf")), ValueError, []),
    (lambda: U.get_numeric_value(10 ** 400), OverflowError, []),
    (lambda: U.get_attr_value_disribution(frame(), "v", [1], "y", True, 1.0), IndexError, []),
    (lambda: U.get_protected_attributes(
        {"features": [{"feature": "a"}]}, subscription({"name": "a", "metadata": ["x"]})),
     None, []),
    (lambda: U.get_protected_attributes(
        {"features": [{"feature": "a"}]},
        subscription({"name": "a", "metadata": ["modeling_role"]})), TypeError, []),
])
def test_malformed_input(call, error, words):
    if error is None:
        call()
        return
    if issubclass(error, Warning):
        with pytest.warns(error) as told:
            call()
        assert any(all(w in str(t.message) for w in words) for t in told), [str(t.message) for t in told]
        return
    refused(call, error, *words)


def test_non_finite_and_empty_columns():
    data = pd.DataFrame({"v": [1.0, np.inf, 2.0, -np.inf, 3.0, np.nan, 4.0]})
    values = [e["feature_value"] for e in U.get_distinct_attribute_values(data, "v")]
    assert values[-1] is None and all(np.isfinite(b).all() for b in values[:-1])
    empty = pd.DataFrame({"sex": pd.Series([], dtype=object), "y": pd.Series([], dtype=int)})
    assert U.compute_correlated_attr_distribution(empty, {}, INPUTS, "sex", "m") == {}


# ---------------------------------------------------------------------------
# An empty distribution says why; a group or a flag that cannot be meant is
# refused by name
# ---------------------------------------------------------------------------

def told(call):
    """Runs `call`, returning its result and the texts of the library's
    warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if w.category is ZerinHalvoWarning]


def test_the_module_has_no_logger():
    assert not hasattr(garrowby, "logger")


@pytest.mark.parametrize("config, words", [
    (config_for("other", [{"feature": "city", "values": []}]), ["'sex'", "no feature entry"]),
    (config_for("sex", [{"feature": "city", "values": []}], side="correlated_majority"),
     ["'sex'", "'correlated_minority'"]),
    (config_for("sex", []), ["'sex'", "no co-related attributes"]),
])
def test_an_empty_distribution_of_a_configuration_is_told(config, words):
    for _ in range(2):  # told at every call, the configuration left as it was
        kept = copy.deepcopy(config)
        result, (message,) = told(
            lambda: U.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m"))
        assert result == {}
        assert config == kept
        for word in words:
            assert word in message


def test_a_distribution_with_records_or_without_group_rows_is_not_warned_about():
    config = config_for("sex", [{"feature": "city", "values": [{"feature_value": "n"}]}])
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        assert U.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m")["city"]
        assert U.compute_correlated_attr_distribution(frame(), {}, INPUTS, "sex", "x") == {}


@pytest.mark.parametrize("config, group, error, words", [
    # a group the stored mapping does not hold
    (config_for("sex", [], groups=("f",)), "m", TypeError,
     ["'correlated_minority'", "'sex'", "'m'", "maj_min"]),
    (config_for("age", []), 30, TypeError, ["maj_min", "'age'", "int 30", "range"]),
    (config_for("age", []), [[18, 30]], TypeError, ["maj_min", "one range", "[[18, 30]]"]),
    (config_for("age", []), "[[18, 30]]", TypeError, ["maj_min", "one range"]),
    (config_for("age", []), [18], IndexError, ["maj_min", "two bounds", "[18]"]),
    (config_for("age", []), "east", ValueError, []),  # no literal: the parser's own error
])
def test_distribution_group_mistakes_are_named(config, group, error, words):
    refused(lambda: U.compute_correlated_attr_distribution(
        frame(), config, INPUTS, config["parameters"]["features"][0]["feature"], group),
        error, *words)


@pytest.mark.parametrize("group", [[69, 30], "[69, 30]", (69.5, 30)])
def test_a_numeric_group_written_high_bound_first_selects_no_row_and_is_told(group):
    config = config_for("age", [{"feature": "city", "values": [{"feature_value": "n"}]}],
                        groups=(group,))
    for _ in range(2):
        result, messages = told(lambda: U.compute_correlated_attr_distribution(
            frame(), config, INPUTS, "age", group))
        assert result == {}
        low, high = (69, 30) if group != (69.5, 30) else (69.5, 30)
        assert messages == [
            "maj_min: the range {!r} of 'age' runs from {!r} down to {!r}, so no row lies in it "
            "and the distribution is empty; write it low bound first, as in [{!r}, {!r}]".format(
                group if group != "[69, 30]" else [69, 30], low, high, high, low)]


def test_distribution_flags_given_as_text_are_refused_or_copied_with_a_warning():
    config = config_for("sex", [{"feature": "city", "values": [{"feature_value": "n"}]}],
                        side="correlated_majority")
    expected = U.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m", True)
    assert expected["city"]
    minority, _ = told(
        lambda: U.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m", False))
    # Every value but a text by its truth value, as an `if` takes it.
    for flag, result in ((np.bool_(True), expected), (1, expected), (np.bool_(False), minority),
                         (0, minority), (None, minority)):
        assert told(lambda: U.compute_correlated_attr_distribution(
            frame(), config, INPUTS, "sex", "m", flag))[0] == result
    # A text is refused before any work, whatever it reads, at every call.
    for text in ("False", "True", "", "no"):
        for _ in range(2):
            refused(lambda: U.compute_correlated_attr_distribution(
                frame(), config, INPUTS, "sex", "m", text), TypeError,
                "is_majority", repr(text), "pass True or False")
    refused(lambda: U.compute_correlated_attr_distribution(
        {"sex": []}, {}, {}, "nothing", "m", "True"), TypeError, "is_majority")

    flag = np.bool_(False)
    record = U.get_attr_value_disribution(frame(), "v", 1, "y", flag, 50.0)
    assert record["is_favourable"] is flag  # the caller's own object
    # copied as it is, with a warning: readers take it by its truth value
    record, (message,) = told(lambda: U.get_attr_value_disribution(frame(), "v", 1, "y", "no", 50.0))
    assert record == dict(U.get_attr_value_disribution(frame(), "v", 1, "y", True, 50.0),
                          is_favourable="no")
    assert "is_favourable is given as str 'no'" in message
    assert "Pass True or False" in message


@pytest.mark.parametrize("key, classes, words", [
    ("favourable_class", "yes", ["inputs['favourable_class'] must be a list of classes",
                                 "as in ['yes']", "got str 'yes'"]),
    ("unfavourable_class", b"no", ["inputs['unfavourable_class']", "bytes"]),
    ("unfavourable_class", 0, ["inputs['unfavourable_class']", "as in [0]", "got int 0"]),
])
def test_distribution_classes_that_are_no_list_are_refused(key, classes, words):
    config = config_for("sex", [{"feature": "city", "values": [{"feature_value": "n"}]}])
    inputs = dict(INPUTS, **{key: classes})
    for _ in range(2):
        raised = refused(lambda: U.compute_correlated_attr_distribution(
            frame(), config, inputs, "sex", "m"), TypeError, *words)
    # Classes a group without rows does not count are taken, and told.
    result, messages = told(
        lambda: U.compute_correlated_attr_distribution(frame(), config, inputs, "sex", "x"))
    assert result == {}
    assert messages == [str(raised) + " (not used: the group has no rows or no stored mapping)"]
    # a tuple of classes is taken as the list is
    listed = U.compute_correlated_attr_distribution(frame(), config, INPUTS, "sex", "m")
    tupled = dict(INPUTS, favourable_class=tuple(INPUTS["favourable_class"]),
                  unfavourable_class=tuple(INPUTS["unfavourable_class"]))
    assert U.compute_correlated_attr_distribution(frame(), config, tupled, "sex", "m") == listed


@pytest.mark.parametrize("dtype", ["Int64", "int32", "uint8", "float32", "Float64"])
def test_a_label_column_of_other_numbers_counts_as_its_int64_or_float64_one(dtype):
    rng = np.random.default_rng(1)
    base = pd.DataFrame({"p": rng.choice(["a", "b"], 40).astype(object),
                         "x": rng.choice(["u", "v", "w"], 40).astype(object),
                         "y": np.r_[50, rng.integers(0, 100, 39)] + 0.5})
    if dtype[0] in "Iiu":
        base["y"] = base["y"].astype("int64")
    majority, minority = MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        base, "p", ["x"], ["a"], ["b"])
    config = {"parameters": {"features": [{"feature": "p", "majority": ["a"], "minority": ["b"],
                                           "correlated_majority": majority,
                                           "correlated_minority": minority}]}}
    # range labels whose float bounds a float32 column would round
    inputs = {"class_label": "y", "favourable_class": [[0, 50.5000001], 7],
              "unfavourable_class": [[50.5000001, 99.5]]}
    given = base.assign(y=base["y"].astype(dtype))
    expected = U.compute_correlated_attr_distribution(base, config, inputs, "p", "a", True)
    assert U.compute_correlated_attr_distribution(given, config, inputs, "p", "a", True) == expected
    assert U.get_attr_value_disribution(given, "v", [0, 50.5000001], "y", True, 1.0) == \
        U.get_attr_value_disribution(base, "v", [0, 50.5000001], "y", True, 1.0)
