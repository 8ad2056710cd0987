"""The online categorical-numeric distribution constraint: learning, JSON, key
matching (also after JSON text) and the outlier check."""
import json
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.umberlade import DataConstraint

from helpers import OUTLIER_RULES, run_with_outlier_rule

Kind = CategoricalNumericDistributionConstraint


def dist(lower, upper):
    return {"name": "uniform", "parameters": [lower, upper - lower], "p_value": 1.0,
            "lower": lower, "upper": upper}


def columns(data, source="s", target="t"):
    s = DataColumn(source, ColumnType.CATEGORICAL)
    s.compute_stats(data[source])
    t = DataColumn(target, ColumnType.NUMERIC_CONTINUOUS)
    t.compute_stats(data[target])
    return s, t


def made(distribution):
    c = Kind()
    c.from_json({"id": "p1", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "distribution": distribution}})
    return c


def flags(c, source, target, ids=None, index=None, result=None):
    ids = list(range(len(target))) if ids is None else ids
    payload = pd.DataFrame({"s": source, "t": target, "scoring_id": ids}, index=index)
    if result is None:
        result = pd.DataFrame({"scoring_id": ids, c.id: 0})
    before = payload.copy()
    info = c._check_violations(payload, result)
    pd.testing.assert_frame_equal(payload, before)
    return info, list(result[c.id]) if c.id in result else None


def test_construction_and_json():
    c = Kind()
    assert isinstance(c, DataConstraint)
    assert (c.name, c.kind, c.source_column, c.target_column, c.content, c.constraint_learned) == (
        ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT, ConstraintKind.TWO_COLUMN, None, None,
        {}, False)
    assert c.to_json()["columns"] == [None, None]
    assert c._check_violations(pd.DataFrame({"s": [1]}), pd.DataFrame()) == {}
    c = made({"a": dist(0, 1)})
    c.columns = ["other"]  # the columns it holds are written, as read or set
    out = c.to_json()
    assert list(out) == ["name", "id", "kind", "columns", "content"]
    assert (out["name"], out["kind"], out["columns"]) == (
        "catnum_distribution_constraint", "two_column", ["other"])
    assert out["columns"] is not c.columns
    assert out["content"] is c.content
    assert (c.source_column, c.target_column) == ("s", "t")
    # the second argument of from_json is never used
    c.from_json({"id": "p2", "kind": "two_column", "columns": [], "content": {}}, {"x": 1})
    assert (c.id, c.source_column, c.target_column) == ("p2", None, None)


def test_learning_frequent_source_values():
    # 100 rows: "a" 60, "b" 35, "c" 2 (frequent: 2 >= 0.02 * 100), "d" 1, two nulls;
    # "b" has only null targets.
    rng = np.random.default_rng(3)
    source = ["a"] * 60 + ["b"] * 35 + ["c"] * 2 + ["d"] + [None] * 2
    target = list(rng.normal(10, 1, 60)) + [np.nan] * 35 + [1.0, 3.0, 5.0, 7.0, 9.0]
    data = pd.DataFrame({"s": source, "t": target})
    c = Kind()
    c.learn_constraints(*columns(data), training_data=data)
    assert c.columns == ["s", "t"] and (c.source_column, c.target_column) == ("s", "t")
    assert list(c.content) == ["source_column", "target_column", "distribution"]
    assert list(c.content["distribution"]) == ["a", "c"]
    assert c.constraint_learned is True
    # no frequent value with targets: empty distribution, not learned
    c = Kind()
    empty = pd.DataFrame({"s": ["a", "b"], "t": [np.nan, np.nan]})
    c.learn_constraints(*columns(empty), empty)
    assert c.content["distribution"] == {} and c.constraint_learned is False
    with pytest.raises(KeyError):
        c.learn_constraints(columns(data)[0], DataColumn("zz", ColumnType.NUMERIC_CONTINUOUS), data)
    assert c.columns == ["s", "zz"] and c.content["distribution"] == {}


# Stored keys (also the texts JSON makes of them) against payload source
# columns: a key matches the payload values equal to it in value, and a key
# that names no payload value matches nothing.
@pytest.mark.parametrize("key, source, expected", [
    ("1", [1, 2, 1], [1, 0, 1]),                  # text of an int, int column
    ("1.0", [1, 2, 1], [1, 0, 1]),                # text of a float, int column
    (1.0, [1, 2], [1, 0]),
    ("1.5", [1, 2], [0, 0]),                      # no int equals 1.5
    (1.5, [1, 2], [0, 0]),
    ("1", [1.0, 2.0], [1, 0]),                    # float column
    (2, [1.0, 2.0], [0, 1]),
    ("abc", [1.0, 2.0], [0, 0]),                  # no number: nothing, no failure
    ("abc", [np.nan, np.nan], [0, 0]),            # all-missing column
    ("true", [True, False], [1, 0]),              # booleans after JSON
    ("false", [True, False], [0, 1]),
    (True, [True, False], [1, 0]),
    ("true", [True, None], [1, 0]),               # booleans with a gap: object column
    ("1", ["1", "1.0", "x"], [1, 0, 0]),          # text column: the identical text only
    ("x", ["1", "1.0", "x"], [0, 0, 1]),
    ("2", ["2", 2, 2.0, None], [1, 1, 1, 0]),     # mixed objects: text and equal numbers
    (3, pd.Series([3, 4], dtype="int8"), [1, 0]),
    ("300", pd.Series([3, 4], dtype="int8"), [0, 0]),
    ("-1", pd.Series([1, 2], dtype="uint32"), [0, 0]),
    ("0.5", pd.Series([0.5, 1.5], dtype="float32"), [1, 0]),
    (0.1, pd.Series([0.1, 1.5], dtype="float16"), [1, 0]),  # compared in half precision
    ("2", pd.Series([2, 3], dtype="Int64"), [1, 0]),
    # pandas' string dtype as the object column of its texts
    ("true", pd.Series(["true", "x", None], dtype="string"), [1, 0, 0]),
    ("1", pd.Series(["1", "1.0", None], dtype="string"), [1, 0, 0]),
    ("2020-01-02", pd.to_datetime(["2020-01-01", "2020-01-02"]), [0, 1]),
    ("a", pd.Categorical(["a", "b"]), [1, 0]),
    ("z", pd.Categorical(["a", "b"]), [0, 0]),
])
@pytest.mark.filterwarnings(  # forms no key is of: told, checked in test_value_forms_checks.py
    "ignore:payload column .* meets none of the keys of constraint:zerin_halvo_utils.warnings.ZerinHalvoWarning")
def test_key_matching(key, source, expected):
    c = made({key: dist(0, 1)})
    _, got = flags(c, source, [5.0] * len(expected))  # every target value is an outlier
    assert got == expected


def test_several_keys_one_info_and_scoring_ids():
    c = made({"a": dist(0, 10), "b": dist(100, 110), "zz": dist(0, 1)})
    result = pd.DataFrame({"scoring_id": [1, 2, 3, 4, 1, 9], "p1": [0, 0, 0, 0, 0, 1]})
    info, got = flags(c, ["a", "a", "b", "b", None], [5.0, 50.0, 105.0, 1.0, 999.0],
                      ids=[1, 2, 3, 4, 5], result=result)
    assert got == [0, 1, 0, 1, 0, 1]
    assert info == {"message_code": "VYKDD9004E", "constraint_id": "p1",
                    "constraint_name": "catnum_distribution_constraint", "columns": ["s", "t"]}


def test_nothing_flagged_leaves_result_untouched():
    result = pd.DataFrame({"scoring_id": [0, 1]})
    for c, source, target in [(made({"a": dist(0, 10)}), ["a", "b"], [5.0, 500.0]),
                              (made({}), ["a"], [500.0]),
                              (made({"a": dist(0, 10)}), [], [])]:
        info, got = flags(c, source, target, result=result)
        assert info == {} and got is None
    c = Kind()  # never learned: nothing to check
    assert flags(c, ["a"], [1.0])[0] == {}
    c.from_json({"id": "p1", "content": {"source_column": "s", "target_column": "t"}})
    with pytest.raises(KeyError, match="'p1' cannot be checked.*'distribution'"):
        flags(c, ["a"], [1.0])


@pytest.mark.parametrize("content, words", [
    ({"distribution": "a"}, "content 'distribution' must be a dictionary from source value"),
    ({"distribution": [["a", {"lower": 0, "upper": 1}]]}, "must be a dictionary.*not list"),
    ({"distribution": None}, "must be a dictionary.*not NoneType"),
    ([], "its content must be a dictionary, not list"),
    ({"distribution": {"a": dist(0, 1), "b": "norm"}},
     "content 'distribution' of 'b' must be a dictionary, not str"),
    ({"distribution": {"a": dict(dist(0, 1), lower=None)}},
     "content 'distribution' of 'a' 'lower' must be a number, not NoneType"),
    ({"distribution": {"a": dict(dist(0, 1), parameters=[0, "1"])}},
     "content 'distribution' of 'a' 'parameters' item 1 must be a number, not str"),
    ({"distribution": {None: dist(0, 1)}}, "content 'distribution' key None must be a category"),
    ({"distribution": {("a", "b"): dist(0, 1)}}, "'distribution' key \\('a', 'b'\\) must be a category"),
    ({"distribution": {"a": dist(0, 1)}, "source_column": 3},
     "content 'source_column' must be a text, not int"),
    ({"distribution": {"a": dist(0, 1)}, "source_column": "s", "target_column": None},
     "content 'target_column' must be a text, not NoneType"),
])
def test_unusable_content_is_refused(content, words):
    if isinstance(content, dict) and "source_column" not in content:
        content = dict(content, source_column="s", target_column="t")
    c = Kind()
    with pytest.raises(TypeError, match="constraint 'p1'.*" + words):
        c.from_json({"id": "p1", "kind": "two_column", "columns": ["s", "t"], "content": content})
    assert c.constraint_learned is False


# Distributions are checked on the rows of their source column: a document
# holding distributions must name both columns; one without them (never
# learned, or learned without a fit) need not.
@pytest.mark.parametrize("content, columns, error, words", [
    ({"target_column": "t", "distribution": {"a": dist(0, 1)}}, ["s", "t"], KeyError,
     "content has no 'source_column'"),
    ({"source_column": "s", "target_column": "t", "distribution": {"a": dist(0, 1)}}, ["s"],
     IndexError, "'columns' has no item 1"),
    ({"source_column": "s", "target_column": "t", "distribution": {"a": dist(0, 1)}}, ["s", None],
     TypeError, "'columns' item 1 must be a text"),
    ({"distribution": {}}, [None, None], None, None),
    ({"distribution": {}, "source_column": None}, [None, None], None, None),
])
def test_column_names_a_check_reads(content, columns, error, words):
    doc = {"id": "p1", "kind": "two_column", "columns": columns, "content": content}
    if error is None:
        Kind().from_json(doc)
    else:
        with pytest.raises(error, match="constraint 'p1': " + words):
            Kind().from_json(doc)
    c = made({"a": dist(0, 10)})
    c.source_column = None  # a field set by hand is refused by the check, named
    with pytest.raises(KeyError, match="'p1' cannot be checked: its content has no 'source_column'"):
        flags(c, ["a"], [1.0])


def test_what_to_json_writes_is_read_back():
    for c in (made({"a": dist(0, 1), 3: dist(1, 2)}), Kind()):
        back = Kind()
        back.from_json(json.loads(json.dumps(c.to_json())))
        assert back.to_json()["content"] == json.loads(json.dumps(c.to_json()))["content"]


# Payloads given as a mapping of columns: equal lengths work, unequal ones are
# refused naming the columns (never a read past a column's end).
def test_mapping_payloads():
    c = made({"a": dist(0, 10)})
    result = pd.DataFrame({"scoring_id": [0, 1, 2], "p1": 0})
    c._check_violations({"s": ["a", "a", "b"], "t": [50.0, 5.0, 50.0],
                         "scoring_id": [0, 1, 2], "x": [], "y": []}, result)
    assert list(result["p1"]) == [1, 0, 0]
    for payload, words in [
        ({"s": pd.Series(["a"] * 1000), "t": pd.Series([50.0]), "scoring_id": list(range(1000))},
         "'s' \\(1000 rows\\) and 't' \\(1 rows\\)"),
        ({"s": ["a", "a"], "t": [50.0, 50.0], "scoring_id": [0]},
         "'s' \\(2 rows\\) and 'scoring_id' \\(1 rows\\)"),
    ]:
        result = pd.DataFrame({"scoring_id": [0], "p1": 0})
        with pytest.raises(ValueError, match=words + " differ in length"):
            c._check_violations(payload, result)
        assert list(result["p1"]) == [0]


class Odd:
    """A source value whose comparisons fail: TypeError and ValueError mean
    "not equal"; any other error is the caller's."""
    def __init__(self, error):
        self.error = error

    def __hash__(self):
        return hash("a")

    def __eq__(self, other):
        raise self.error


@pytest.mark.parametrize("error, raised", [
    (TypeError("no"), None), (ValueError("no"), None), (RuntimeError("boom"), RuntimeError)])
def test_failing_comparisons_of_source_values(error, raised):
    c = made({"a": dist(0, 10)})
    payload = pd.DataFrame({"s": pd.Series(["a", Odd(error), "a"], dtype=object),
                            "t": [50.0, 50.0, 5.0], "scoring_id": [0, 1, 2]})
    result = pd.DataFrame({"scoring_id": [0, 1, 2], "p1": 0})
    if raised is None:
        c._check_violations(payload, result)
        assert list(result["p1"]) == [1, 0, 0]
    else:
        with pytest.raises(raised, match="boom"):
            c._check_violations(payload, result)


def test_repeated_index_labels_do_not_hide_outliers():
    c = made({"a": dist(0, 10)})
    _, got = flags(c, ["a", "a"], [5.0, 50.0], index=[3, 3])
    assert got == [0, 1]


def test_text_in_the_target_is_refused_before_any_flag():
    # The outlier test could not compare the text under key "b" with its
    # bounds: the column is refused when first read, before key "a" flags.
    c = made({"a": dist(0, 10), "b": dist(0, 10)})
    result = pd.DataFrame({"scoring_id": [0, 1], "p1": 0})
    with pytest.raises(TypeError, match=r"constraint 'p1' compares payload column 't' with "
                                        r"numbers, but it holds text \('x' at position 1\)"):
        flags(c, ["a", "b"], pd.Series([50.0, "x"], dtype=object), result=result)
    assert list(result["p1"]) == [0, 0]


def test_failures():
    c = made({"a": dist(0, 10)})
    with pytest.raises(KeyError):  # no source column
        c._check_violations(pd.DataFrame({"t": [1.0]}), pd.DataFrame())
    c._check_violations(pd.DataFrame({"s": ["b"]}), pd.DataFrame())  # no row: target unread
    with pytest.raises(KeyError):
        c._check_violations(pd.DataFrame({"s": ["a"]}), pd.DataFrame())
    result = pd.DataFrame({"scoring_id": [0], "p1": [0]})
    with pytest.raises(KeyError):
        c._check_violations(pd.DataFrame({"s": ["a"], "t": [99.0]}), result)
    assert list(result["p1"]) == [0]


@pytest.mark.parametrize("source", [
    np.arange(400) % 4,                                   # int categories
    (np.arange(400) % 4).astype(float),                   # float categories
    np.arange(400) % 2 == 0,                              # boolean categories
    np.array(["red", "green", "blue", "grey"])[np.arange(400) % 4],
])
def test_same_flags_before_and_after_json_text(source):
    rng = np.random.default_rng(5)
    data = pd.DataFrame({"s": source, "t": rng.normal(0, 1, 400) + (np.arange(400) % 4)})
    learned = Kind()
    learned.learn_constraints(*columns(data), data)
    assert learned.constraint_learned
    back = Kind()
    back.from_json(json.loads(json.dumps(learned.to_json())))
    assert all(isinstance(k, str) for k in back.content["distribution"])
    payload_target = np.where(np.arange(400) % 7 == 0, 40.0, data["t"])
    _, before = flags(learned, source, payload_target)
    _, after = flags(back, source, payload_target)
    assert before == after and sum(before) >= 50


# A payload is checked against many constraints sharing a source column: its
# grouping is kept between checks while the column holds the same objects.
def check_both_ways(c, payload):
    result = pd.DataFrame({"scoring_id": payload["scoring_id"], c.id: 0})
    c._check_violations(payload, result)
    present = pd.DataFrame({"scoring_id": payload["scoring_id"], c.id: 0})
    c._check_present_rows(payload, present)
    assert list(result[c.id]) == list(present[c.id])
    return list(result[c.id])


# Texts as Python objects, and in pandas' string dtype held by Python (whose
# str and NA objects are grouped alike).
SOURCE_DTYPES = [object, "string"]


@pytest.mark.parametrize("dtype", SOURCE_DTYPES)
def test_kept_source_grouping_follows_changes_of_the_column(dtype):
    c = made({"a": dist(0, 1), "b": dist(10, 11)})
    payload = pd.DataFrame({"s": pd.Series(["a", "b", None, "a"] * 50, dtype=dtype),
                            "t": [0.5, 0.5, 0.5, 20.0] * 50, "scoring_id": range(200)})
    assert check_both_ways(c, payload) == [0, 1, 0, 1] * 50
    payload.loc[1, "s"] = "a"            # an element replaced in place
    payload.loc[2, "s"] = "b"            # a missing value filled
    payload.loc[3, "s"] = None           # a value made missing
    expected = [0, 0, 1, 0] + [0, 1, 0, 1] * 49
    assert check_both_ways(c, payload) == expected
    payload["s"] = pd.Series(payload["s"].to_numpy()[::-1].copy(), dtype=dtype)  # the column replaced

    def rule(frame):
        return [int(not pd.isna(s) and (s == "a" and t > 1 or s == "b" and not 10 <= t <= 11))
                for s, t in zip(frame["s"], frame["t"])]

    assert check_both_ways(c, payload) == rule(payload)
    # Another payload holding the same text objects at other rows.
    other = payload.iloc[::-1].reset_index(drop=True)
    assert check_both_ways(c, other) == rule(other)


def test_missing_targets_follow_changes_of_the_column():
    """The rows holding both values are those of the target as it stands at
    each check (the source's grouping kept between checks): a NaN written in
    place leaves its row out, a value written over one brings it back."""
    c = made({"a": dist(0, 1), "b": dist(10, 11)})
    payload = pd.DataFrame({"s": ["a", "b", None, "a"] * 50, "t": [0.5, 0.5, 0.5, 20.0] * 50,
                            "scoring_id": range(200)})

    def present_rows():
        result = pd.DataFrame({"scoring_id": payload["scoring_id"], c.id: 0})
        info = c._check_present_rows(payload, result)
        platform = pd.DataFrame({"scoring_id": payload["scoring_id"], c.id: 0})
        kept = payload.dropna()
        assert info == (c._check_violations(kept, platform) if len(kept) else None)
        assert list(result[c.id]) == list(platform[c.id])
        return list(result[c.id]) if info is not None else None

    assert present_rows() == [0, 1, 0, 1] * 50
    payload.loc[[1, 3], "t"] = np.nan  # flagged rows lose their target
    payload.loc[0, "t"] = 5.0
    assert present_rows() == [1, 0, 0, 0] + [0, 1, 0, 1] * 49
    payload.loc[3, "t"] = 20.0
    assert present_rows() == [1, 0, 0, 1] + [0, 1, 0, 1] * 49
    payload.loc[payload["s"].notna().to_numpy(), "t"] = np.nan  # no row holds both
    assert present_rows() is None  # nothing checked


@pytest.mark.parametrize("dtype", SOURCE_DTYPES)
def test_kept_source_grouping_is_released_with_the_payload(dtype):
    import gc
    import sys
    c = made({"alpha": dist(0, 1)})
    text = "".join(["al", "pha"])  # the key's text as an object of its own
    base = sys.getrefcount(text)
    for _ in range(3):  # repeated checks of new payloads keep nothing
        payload = pd.DataFrame({"s": pd.Series(np.array([text] * 1000, dtype=object), dtype=dtype),
                                "t": np.arange(1000.0), "scoring_id": range(1000)})
        assert sum(check_both_ways(c, payload)) == 998
        del payload
        gc.collect()
        assert sys.getrefcount(text) == base


def test_columns_of_other_objects_are_grouped_afresh():
    class Label(str):
        pass
    c = made({"a": dist(0, 1)})
    label = Label("a")
    payload = pd.DataFrame({"s": [label, "b"] * 5, "t": [5.0] * 10, "scoring_id": range(10)})
    assert check_both_ways(c, payload) == [1, 0] * 5


# The check against the rule written key by key in plain Python, on seeded
# random payloads: texts, integers and floats as sources (missing values
# among them), keys of every form meeting them (numbers as texts, two keys
# meeting the same rows), keyed groups of every size (the rows of many keys
# tested in one pass over the target, a few rows on their own), targets of
# floats with NaN, integers and float32, bounds the native test cannot take.
def plain_rule(distribution, source, target, present_only):
    from service.core.constraints.util import is_distribution_outlier

    def missing(v):
        return v is None or isinstance(v, float) and np.isnan(v)

    def meets(key, value):
        if isinstance(value, str):
            return key == value
        return float(key) == value

    flagged = [0] * len(source)
    for key, entry in distribution.items():
        for i, (s, t) in enumerate(zip(source, target)):
            if missing(s) or (present_only and missing(t)) or not meets(key, s):
                continue
            if is_distribution_outlier(t, entry):
                flagged[i] = 1
    return flagged


def random_case(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.choice([40, 300, 1200]))
    kind = ["text", "int", "float"][seed % 3]
    values = list("abcdef") if kind == "text" else list(range(6))
    share = rng.dirichlet(np.full(len(values) + 1, float(rng.choice([0.3, 3.0]))))
    picked = rng.choice(len(values) + 1, n, p=share)  # the last: a missing source value
    if kind == "text":
        source = pd.Series([values[k] if k < len(values) else None for k in picked], dtype=object)
    elif kind == "int":
        source = pd.Series(np.minimum(picked, len(values) - 1))
    else:
        source = pd.Series(np.where(picked < len(values), picked, np.nan))
    distribution = {}
    for v in rng.permutation(values)[:int(rng.integers(1, len(values) + 1))]:
        v = v if kind == "text" else int(v)
        forms = [v] if kind == "text" else [v, float(v), str(v), "{}.0".format(v), str(v)]
        for key in {forms[int(k)] for k in rng.integers(0, len(forms), int(rng.integers(1, 3)))}:
            lower = float(rng.normal(0, 1))
            upper = lower + float(rng.uniform(0.5, 4))
            distribution[key] = dist(lower, upper) if rng.random() > 0.1 else dict(
                dist(lower, upper), lower=-2 ** 60)  # beyond the native test's bounds
    distribution["zz" if kind == "text" else "99"] = dist(0, 1)  # meets no row
    target = rng.normal(0.5, 1.5, n)
    form = seed % 4
    if form == 1:
        target = np.round(target * 2).astype(np.int64)
    elif form == 2:
        target = target.astype(np.float32)
    else:
        target[rng.random(n) < 0.1] = np.nan
    return distribution, source, target


@pytest.mark.parametrize("seed", range(48))
def test_random_payloads_flag_as_the_rule_key_by_key(seed):
    distribution, source, target = random_case(seed)
    c = made(distribution)
    plain_source = source.tolist()
    if seed % 6 == 3:  # texts in pandas' string dtype, NA where one is missing
        source = source.astype("string")
    payload = pd.DataFrame({"s": source, "t": target, "scoring_id": np.arange(len(source))})
    plain_target = payload["t"].tolist()
    for check, present_only in [(c._check_violations, False), (c.check_violations, True),
                                (c._check_violations, False)]:  # again: a kept grouping
        result = pd.DataFrame({"scoring_id": payload["scoring_id"], c.id: 0})
        info = check(payload, result)
        expected = plain_rule(distribution, plain_source, plain_target, present_only)
        assert list(result[c.id]) == expected, (seed, present_only)
        assert bool(info) == any(expected)


def test_a_failing_key_leaves_the_flags_of_the_keys_before_it():
    class Odd:  # unhashable; its comparison with "b" fails
        __hash__ = None

        def __eq__(self, other):
            if other == "b":
                raise RuntimeError("no b")
            return False

    source = pd.Series(["a"] * 60 + [Odd()] + ["b"] * 60, dtype=object)
    payload = pd.DataFrame({"s": source, "t": [5.0, 50.0] * 30 + [50.0] * 61,
                            "scoring_id": range(121)})
    for distribution, flagged in [({"a": dist(0, 10), "b": dist(0, 10)}, [0, 1] * 30),
                                  ({"b": dist(0, 10), "a": dist(0, 10)}, [0] * 60)]:
        c = made(distribution)
        result = pd.DataFrame({"scoring_id": range(121), "p1": 0})
        with pytest.raises(RuntimeError, match="no b"):
            c._check_violations(payload, result)
        assert list(result["p1"]) == flagged + [0] * 61


# The native comparison follows the outside test's own rule, whatever it is,
# key by key: a rule that differs from its probed bounds on a key's rows (all
# 0.25 under "b": "shifted" finds them outside) leaves that key's rows to the
# rule; errors of the rule other than a refused value are never swallowed.
@pytest.mark.parametrize("rule", sorted(OUTLIER_RULES))
def test_follows_the_outside_outlier_rule_key_by_key(rule):
    run_with_outlier_rule(OUTLIER_RULES[rule], """
        from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
        d = {{"a": {{"lower": 0.0, "upper": 10.0}}, "b": {{"lower": 0.0, "upper": 10.0}},
             "c": {{"lower": 0, "upper": 2 ** 60}}}}
        c = CategoricalNumericDistributionConstraint()
        c.from_json({{"id": "p", "kind": "two_column", "columns": ["s", "t"],
                     "content": {{"source_column": "s", "target_column": "t", "distribution": d}}}})
        s = np.array(["a", "b", "c", None, "a", "a", "c"] * 60, dtype=object)
        t = np.array([0, 3, 4, 10, 15, -2, 7, np.nan] * 52 + [1.0] * 4)[:len(s)]
        t[s == "b"] = 0.25
        def rule_key_by_key(present_only):
            flags = [0] * len(s)
            for key, entry in d.items():
                for i, (k, v) in enumerate(zip(s.tolist(), t.tolist())):
                    if k == key and not (present_only and v != v) and is_distribution_outlier(v, entry):
                        flags[i] = 1
            return flags
        for check, present_only in [(c._check_violations, False), (c.check_violations, True)]:
            result = pd.DataFrame({{"scoring_id": range(len(s)), "p": 0}})
            try:
                expected = rule_key_by_key(present_only)
            except Exception as e:
                expected = type(e)
            try:
                check(pd.DataFrame({{"s": s, "t": t, "scoring_id": range(len(s))}}), result)
            except Exception as e:
                assert type(e) is expected, (e, expected)
                continue
            assert list(result["p"]) == expected, (list(result["p"]), expected)
    """)


# The one pass over a double target compares each row with its key's bounds;
# open bounds (the "open" rule) meet values at them and a step away, a few
# rows each, so that the key's samples do not see them.
@pytest.mark.parametrize("rule", ["open", None])
def test_one_pass_meets_bounds_at_their_edges(rule):
    body = """
        from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
        from service.core.constraints.util import is_distribution_outlier
        inf = float("inf")
        d = {{"a": {{"lower": 0.0, "upper": 1.0}}, "b": {{"lower": -inf, "upper": 2.0}},
             "c": {{"lower": -1.0, "upper": inf}}, "d": {{"lower": inf, "upper": inf}},
             "e": {{"lower": -inf, "upper": -inf}}}}
        c = CategoricalNumericDistributionConstraint()
        c.from_json({{"id": "p", "kind": "two_column", "columns": ["s", "t"],
                     "content": {{"source_column": "s", "target_column": "t", "distribution": d}}}})
        edges = [0.0, 1.0, 2.0, -1.0, np.nextafter(0.0, 1), np.nextafter(1.0, 0), np.nextafter(2.0, 3),
                 np.nextafter(-1.0, -2), inf, -inf, np.nan, 0.5, -1e308, 1e308]
        rng = np.random.default_rng(5)
        s = rng.choice(np.array(["a", "b", "c", "d", "e", None], dtype=object), 4000)
        t = np.full(4000, 0.5)
        t[rng.permutation(4000)[:3 * len(edges)]] = np.repeat(edges, 3)  # too few for samples
        for check, present_only in [(c._check_violations, False), (c.check_violations, True)] * 2:
            expected = [0] * len(s)
            for key, entry in d.items():
                for i, (k, v) in enumerate(zip(s.tolist(), t.tolist())):
                    if k == key and not (present_only and v != v) and is_distribution_outlier(v, entry):
                        expected[i] = 1
            result = pd.DataFrame({{"scoring_id": range(len(s)), "p": 0}})
            check(pd.DataFrame({{"s": s, "t": t, "scoring_id": range(len(s))}}), result)
            assert list(result["p"]) == expected, present_only
    """
    if rule is None:
        exec(textwrap.dedent(body).replace("{{", "{").replace("}}", "}"), {"np": np, "pd": pd})
    else:
        run_with_outlier_rule(OUTLIER_RULES[rule], body)
