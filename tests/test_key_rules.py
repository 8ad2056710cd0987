"""Rules decided by the dtype where stored keys meet payload values, the same in
every keyed kind and on both online roads: booleans kept apart from numbers,
stored keys that are no texts read by their text form, a NaN that pyarrow
holds as a value checked as one, whole numbers from 2**53 on kept apart."""
import json
import re
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.column import DataColumn as OnlineColumn
from service.core.constraints.constants import ColumnType as OnlineType
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint

from helpers import online_pair_learned
from test_online_roads import platform_check


# --- booleans and keys in every keyed kind ---------------------------------------

def sallowmere(key):
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "cd", "kind": "single_column", "columns": ["s"],
                 "content": {"frequency_distribution": {key: 1}}})
    return c, lambda payload, result: 1 - result["cd"]


def lorvane(key):
    # An empty list of ranges flags every row whose source meets the key.
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": "cn", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t", "ranges": {key: []}}})
    return c, lambda payload, result: result["cn"]


def mirrowen(key):
    c = CatCatDistributionConstraint()
    c.from_json({"id": "cc", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "rare_combinations": [{"source_value": key, "target_values": [5.0]}]}})
    return c, lambda payload, result: result["cc"]


def pellardine(key):
    # Every target (5.0) is an outlier of the stored distribution.
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "cp", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t", "distribution": {
                     key: {"name": "uniform", "parameters": [0, 1], "p_value": 1.0,
                           "lower": 0, "upper": 1}}}})
    return c, lambda payload, result: result["cp"]


def meets(kind, key, values):
    """The rows whose source value meets `key`, as the kind's check tells them,
    twice on the same constraint (and for the online kind on both roads)."""
    answers = []
    c, met = kind(key)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for _ in range(2):
            payload = pd.DataFrame({"s": values, "t": 5.0, "scoring_id": range(len(values))})
            result = pd.DataFrame({"scoring_id": range(len(values)), c.id: 0})
            c.check_violations(payload, result)
            answers.append(list(met(payload, result)))
            if kind is pellardine:
                result = pd.DataFrame({"scoring_id": range(len(values)), c.id: 0})
                platform_check(c, payload, result)
                answers.append(list(met(payload, result)))
    assert all(a == answers[0] for a in answers), answers
    # A column of another form than its keys is told only when no row met one.
    told = [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)]
    assert all("meets none of the keys" in m for m in told), told
    assert not (told and any(answers[0])), (told, answers[0])
    return answers[0]


OBJECTS = pd.Series([True, 1, 1.0, False, np.True_, 0], dtype=object)

# (key, source values, rows that meet the key): the same in every keyed kind.
BOOLEAN_CASES = [
    (True, [True, False], [1, 0]),
    (True, [1, 0, 2], [0, 0, 0]),
    (True, [1.0, 0.5], [0, 0]),
    (True, OBJECTS, [1, 0, 0, 0, 1, 0]),
    (False, OBJECTS, [0, 0, 0, 1, 0, 0]),
    (True, pd.array([True, False], dtype="boolean"), [1, 0]),
    (True, pd.Series([True, False], dtype="category"), [1, 0]),
    (True, pd.Series([True, False], dtype=pd.ArrowDtype(pa.bool_())), [1, 0]),
    (1, [True, False], [0, 0]),
    (1, OBJECTS, [0, 1, 1, 0, 0, 0]),
    (1, [1, 2], [1, 0]),
    (0, pd.Series([False, True], dtype="category"), [0, 0]),
    (1.0, pd.array([True, False], dtype="boolean"), [0, 0]),
]


@pytest.mark.parametrize("kind", [sallowmere, lorvane, mirrowen, pellardine])
@pytest.mark.parametrize("key, values, expected", BOOLEAN_CASES)
def test_booleans_meet_booleans_only_in_every_keyed_kind(kind, key, values, expected):
    assert meets(kind, key, values) == expected


# Text keys (what JSON gives back) in the kinds keyed by text: True meets
# "True" and JSON's "true", never "1"; a number never meets "True".
TEXT_CASES = [
    ("True", [True, 1, "True", "1", 1.0, False], [1, 0, 1, 0, 0, 0]),
    ("true", [True, 1, "true", "True"], [1, 0, 1, 0]),
    ("1", [True, 1, "True", "1", 1.0], [0, 1, 0, 1, 1]),
    ("1", [True, False], [0, 0]),
    ("True", [1, 0], [0, 0]),
    ("TRUE", [True, False], [0, 0]),
    ("False", pd.Series([False, True, None], dtype="boolean"), [1, 0, 0]),
]


@pytest.mark.parametrize("kind", [sallowmere, lorvane, pellardine])
@pytest.mark.parametrize("key, values, expected", TEXT_CASES)
def test_text_keys_of_booleans_in_the_text_keyed_kinds(kind, key, values, expected):
    assert meets(kind, key, values) == expected


def test_keys_that_are_no_texts_meet_as_their_text_in_both_text_keyed_kinds():
    """A set used right after learning may hold keys that are no texts (3,
    2.5): the range kind reads them as the distribution kind does, by their
    text form, as JSON gives them back."""
    values = [3, 3.0, "3", 2.5, "2.5", 4]
    for key, expected in [(3, [1, 1, 1, 0, 0, 0]), (2.5, [0, 0, 0, 1, 1, 0])]:
        assert meets(lorvane, key, values) == expected
        assert meets(lorvane, str(key), values) == expected
        assert meets(sallowmere, key, values) == expected


# --- a NaN held by pyarrow is a value ----------------------------------------------

def online_range():
    r = NumericRangeConstraint()
    r.from_json({"id": "r", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": 0, "max": 1}]}})
    return r


def online_distribution():
    d = NumericDistributionConstraint()
    d.from_json({"id": "d", "kind": "single_column", "columns": ["x"], "content": {"distribution": {
        "name": "norm", "parameters": [0.5, 0.1], "p_value": 0.5, "lower": 0, "upper": 1}}})
    return d


def online_pair():
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "p", "kind": "two_column", "columns": ["s", "x"],
                 "content": {"source_column": "s", "target_column": "x", "distribution": {"a": {
                     "name": "norm", "parameters": [0.5, 0.1], "p_value": 0.5,
                     "lower": 0, "upper": 1}}}})
    return c


def pyarrow_floats(values, chunks, arrow_type=pa.float64()):
    """A pyarrow-backed column of `values` (NaN a value, None a null) in
    `chunks` chunks."""
    cut = np.array_split(np.arange(len(values)), chunks)
    arrays = [pa.array([values[i] for i in part], type=arrow_type, from_pandas=False) for part in cut]
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(arrays, type=arrow_type)))


@pytest.mark.parametrize("make", [online_range, online_distribution, online_pair])
@pytest.mark.parametrize("column", [
    lambda v: pyarrow_floats(v, 1), lambda v: pyarrow_floats(v, 2),
    lambda v: pyarrow_floats(v, 3, pa.float32()),
    lambda v: pd.Series(pd.array([0.5, 0.0, None, 2.0], dtype="Float64")) / pd.Series(
        [1.0, 0.0, 1.0, 1.0], dtype="Float64"),
], ids=["double one chunk", "double two chunks", "float three chunks", "Float64 0/0"])
def test_a_nan_held_as_a_value_is_checked_on_both_roads(make, column):
    """[0.5, NaN, null, 2.0] against [0, 1]: the null row is left out, the NaN
    is checked as the value it is (outside), on the platform's road
    (payload.dropna, then the kind) and on the stand-in's alike."""
    x = column([0.5, float("nan"), None, 2.0])
    assert list(x.isna()) == [False, False, True, False]  # pandas' own rule
    payload = pd.DataFrame({"x": x, "s": "a", "scoring_id": [10, 11, 12, 13]})
    c = make()
    for _ in range(2):
        standin = pd.DataFrame({"scoring_id": [10, 11, 12, 13]})
        platform = standin.copy()
        assert c.check_violations(payload, standin) == platform_check(c, payload, platform)
        assert list(standin[c.id]) == list(platform[c.id]) == [0, 1, 0, 1]


# --- whole numbers from 2**53 on ---------------------------------------------------

TOP = [2 ** 53, 2 ** 53 + 1]


TOP_FORMS = {
    "objects with a gap": pd.Series(TOP * 3 + [None, 5], dtype=object),
    "Int64 with a gap": pd.Series(TOP * 3 + [None, 5], dtype="Int64"),
    "int64[pyarrow] with a gap": pd.Series(TOP * 3 + [None, 5], dtype=pd.ArrowDtype(pa.int64())),
    "int64": pd.Series(TOP * 4 + [5]),
}
MERGED = r"column 'x' \(.*\) holds whole numbers from 2\*\*53 on that float64.* distinct values would become"


def run_rounding_cast(message, df):
    exec(re.search(r"cast it first: (df\[[^;]+);", message).group(1), {"df": df, "pandas": pd})
    assert df["x"].dtype == "float64" and df["x"].max() == 2.0 ** 53


@pytest.mark.parametrize("column", list(TOP_FORMS.values())[:3], ids=list(TOP_FORMS)[:3])
def test_whole_numbers_that_float64_would_merge_from_2_53_on_are_refused(column):
    """2**53 and 2**53 + 1 are one float64: binned, the column is refused
    naming it, as past 2**53, and the cast it gives is taken."""
    df = pd.DataFrame({"x": column, "c": list("uvwuvwuv")[:len(column)]})
    for _ in range(2):
        with pytest.raises(ValueError, match=MERGED):
            MappingUtil.get_bins_mapping(df, "x")
    assert df["x"].tolist() == column.tolist()  # left as it was
    with pytest.raises(ValueError) as refused:
        MappingUtil.get_bins_mapping(df, "x")
    run_rounding_cast(str(refused.value), df)
    assert MappingUtil.get_bins_mapping(df, "x")


@pytest.mark.parametrize("form", list(TOP_FORMS))
def test_online_ranges_are_not_learned_from_whole_numbers_float64_would_merge(form):
    """The platform cuts the learned ranges from the values read as float64:
    such a column is refused before, naming it, whatever its dtype, and
    nothing is learned; the cast it gives is taken."""
    column = TOP_FORMS[form]
    df = pd.DataFrame({"x": column})
    r = NumericRangeConstraint()
    for _ in range(2):
        with pytest.raises(ValueError, match=MERGED) as refused:
            r.learn_constraints(OnlineColumn("x", OnlineType.NUMERIC_CONTINUOUS), df)
        assert r.constraint_learned is False and "ranges" not in (r.content or {})
    assert df["x"].tolist() == column.tolist()
    run_rounding_cast(str(refused.value), df)
    for _ in range(2):
        r.learn_constraints(OnlineColumn("x", OnlineType.NUMERIC_CONTINUOUS), df)
        assert r.constraint_learned is True
        assert r.content["ranges"][-1]["max"] == 2.0 ** 53


OFF = [{"name": "numeric_range_constraint", "columns": ["x"], "learn": False}]
CAT_NUM_OFF = [{"name": "catnum_range_constraint", "columns": ["c", "x"], "learn": False}]


@pytest.mark.parametrize("overrides", [None, OFF], ids=["every kind", "numeric range off"])
def test_the_online_learner_refuses_them_before_the_platform_merges_them(overrides):
    """Refused by the numeric range, and by the categorical-numeric range
    (whose ranges are cut from the targets as float64 too) where the numeric
    range is not learned; learned once neither kind cuts ranges of them."""
    from service.core.constraints.manager import DataConstraintMgr
    df = pd.DataFrame({"x": pd.Series(TOP * 3 + [7, 5] * 3, dtype=pd.ArrowDtype(pa.int64())),
                       "c": list("abc") * 4})
    for _ in range(2):
        with pytest.raises(ValueError, match=MERGED) as refused:
            DataConstraintMgr().learn_constraints(df, ["x", "c"], ["c"], progress_bar=False,
                                                  user_overrides=overrides)
    if overrides:
        learned = DataConstraintMgr().learn_constraints(df, ["x", "c"], ["c"], progress_bar=False,
                                                        user_overrides=overrides + CAT_NUM_OFF)
        assert learned is not None
    run_rounding_cast(str(refused.value), df)
    learned = DataConstraintMgr().learn_constraints(df, ["x", "c"], ["c"], progress_bar=False)
    assert learned is not None


def test_whole_numbers_below_2_53_are_read_as_they_are():
    column = pd.Series([2 ** 53 - 1, 2 ** 53 - 2, None] * 3, dtype="Int64")
    r = NumericRangeConstraint()
    r.learn_constraints(OnlineColumn("x", OnlineType.NUMERIC_CONTINUOUS), pd.DataFrame({"x": column}))
    assert r.constraint_learned is True


def test_an_online_set_learned_on_booleans_meets_them_after_json_text():
    """Learned keys True and False are written by JSON as "true" and "false":
    read back, they meet the same rows, and never the numbers 1 and 0."""
    rng = np.random.default_rng(3)
    s = rng.random(400) < 0.5
    training = pd.DataFrame({"s": s, "t": np.where(s, 0.0, 10.0) + rng.normal(0, 1, 400)})
    learned, back = online_pair_learned(training, "s", "t")
    assert sorted(back.content["distribution"]) == ["false", "true"]
    payload = pd.DataFrame({"s": [True, False, True, False], "t": [10.0, 0.0, 0.0, 10.0],
                            "scoring_id": range(4)})
    for c in (learned, back):
        result = pd.DataFrame({"scoring_id": range(4)})
        c.check_violations(payload, result)
        assert list(result[c.id]) == [1, 1, 0, 0]
        # numbers meet no boolean key: told, with the cast that keeps them
        result = pd.DataFrame({"scoring_id": range(4)})
        with pytest.warns(ZerinHalvoWarning, match=r"astype\(\"boolean\"\)"):
            c.check_violations(payload.assign(s=[1, 0, 1, 0]), result)
        assert list(result[c.id]) == [0, 0, 0, 0]


# --- lists, dicts and sets held as objects --------------------------------------------

CONTAINERS = {
    "lists": (pd.Series([[1], [2, 3], None, [1], "[1]", [1.5]], dtype=object),
              ["[1]", "1", "2"], [1, 0, 0, 1, 1, 0], "texts and lists mixed"),
    "dicts": (pd.Series([{"a": 1}, {"a": 2}, None, {"a": 1}, "{'a': 1}", {}], dtype=object),
              ["{'a': 1}", "1", "a"], [1, 0, 0, 1, 1, 0], "texts and dicts mixed"),
    "sets": (pd.Series([{1}, {2}, None, {1}, {1}, set()], dtype=object),
             ["{1}", "1"], [1, 0, 0, 1, 1, 0], "sets"),
}


@pytest.mark.parametrize("form", list(CONTAINERS))
def test_a_list_is_met_whole_by_its_text_in_every_keyed_kind(form):
    """Never read as its items (key "1" meets no [1]); told once per check,
    naming the column and what it holds; the column is left as it was."""
    import warnings
    from test_number_keys import ALL_KINDS
    from zerin_halvo_utils.warnings import ZerinHalvoWarning
    column, keys, met, held = CONTAINERS[form]
    before = column.copy()
    for name, meet in ALL_KINDS.items():
        for _ in range(2):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                got = [int(v) for v in meet(keys, column)]
            ours = [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)]
            assert got == met, (name, got)
            assert len(ours) == 1 and ours[0].startswith("column 's' holds ") and held in ours[0], ours
            assert "never as its items" in ours[0]
    assert column.tolist() == before.tolist()


def test_a_column_without_lists_is_told_nothing():
    import warnings
    from test_number_keys import ALL_KINDS
    for meet in ALL_KINDS.values():
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            meet(["1", "a"], pd.Series(["a", 1, None, (1,)], dtype=object))


def test_an_online_source_learned_from_lists_meets_its_own_rows_by_their_text():
    """pandas counts lists, but no key can be one: each is learned as the
    key of its text, which the same rows meet, before and after JSON."""
    import warnings
    rng = np.random.default_rng(5)
    s = pd.Series([[1], [2, 3]] * 100, dtype=object)
    t = np.where(np.arange(200) % 2 == 0, 0.0, 10.0) + rng.normal(0, 1, 200)
    training = pd.DataFrame({"s": s, "t": t})
    source, target = OnlineColumn("s", OnlineType.CATEGORICAL), OnlineColumn("t", OnlineType.NUMERIC_CONTINUOUS)
    source.compute_stats(training["s"])
    target.compute_stats(training["t"])
    learned = CategoricalNumericDistributionConstraint()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        learned.learn_constraints(source, target, training)
        assert sorted(learned.content["distribution"]) == ["[1]", "[2, 3]"]
        back = CategoricalNumericDistributionConstraint()
        back.from_json(json.loads(json.dumps(learned.to_json())))
        # the value of the other list's rows is an outlier under each key
        payload = pd.DataFrame({"s": pd.Series([[1], [2, 3], [1], [2, 3]], dtype=object),
                                "t": [0.0, 10.0, 10.0, 0.0], "scoring_id": range(4)})
        for c in (learned, learned, back):
            result = pd.DataFrame({"scoring_id": range(4)})
            c.check_violations(payload, result)
            assert list(result[c.id]) == [0, 0, 1, 1]


# --- sets held as objects: one text in every process ------------------------------------

SET_ROWS = """
    import json, sys, warnings
    import numpy as np
    import pandas as pd
    warnings.simplefilter("ignore")
    SETS = [frozenset({"north", "east", "south", "west", "up", "down"}),
            frozenset({"alpha", "beta", "gamma", "delta", "epsilon"}),
            [{"b", "a", "c"}, (frozenset({"y", "x", "z"}),)]]
    SOURCE = pd.Series([SETS[i % 3] for i in range(30)], dtype=object)
"""


def set_child(code, seed, stdin=None):
    """`code` after SET_ROWS in a bounded child whose hash seed is `seed`;
    its standard output read as JSON."""
    import os
    import sys
    import textwrap
    from helpers import run_child
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONHASHSEED=str(seed),
               PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
    script = textwrap.dedent(SET_ROWS) + textwrap.dedent(code)
    done = run_child([sys.executable, "-c", script], 120, check=True, input=stdin, env=env)
    return json.loads(done.stdout)


def test_a_set_learned_in_one_process_meets_its_rows_in_every_other():
    """A set's items are in hash order, which Python draws anew in every
    process: its key is written with its items in the order of their texts,
    so the rows it was learned from meet it under any hash seed, in every
    keyed kind, before and after JSON."""
    learned = set_child("""
        from service.core.constraints.column import DataColumn
        from service.core.constraints.constants import ColumnType
        from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
        rng = np.random.default_rng(3)
        training = pd.DataFrame({"s": SOURCE, "t": rng.normal(0, 1, 30)})
        source, target = DataColumn("s", ColumnType.CATEGORICAL), DataColumn("t", ColumnType.NUMERIC_CONTINUOUS)
        source.compute_stats(training["s"])
        target.compute_stats(training["t"])
        c = CategoricalNumericDistributionConstraint()
        c.learn_constraints(source, target, training)
        print(json.dumps(c.to_json()))
    """, seed=1)
    keys = sorted(learned["content"]["distribution"])
    assert keys == ["[{'a', 'b', 'c'}, (frozenset({'x', 'y', 'z'}),)]",
                    "frozenset({'alpha', 'beta', 'delta', 'epsilon', 'gamma'})",
                    "frozenset({'down', 'east', 'north', 'south', 'up', 'west'})"]
    for seed in (2, 3, 4, 5):
        met = set_child("""
            from test_number_keys import ALL_KINDS
            from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
            learned = json.loads(sys.stdin.read())
            c = CategoricalNumericDistributionConstraint()
            c.from_json(learned)
            payload = pd.DataFrame({"s": SOURCE, "t": 50.0, "scoring_id": range(30)})  # outliers
            result = pd.DataFrame({"scoring_id": range(30), c.id: 0})
            c.check_violations(payload, result)
            keys = list(learned["content"]["distribution"])
            met = {name: int(sum(meet(keys, SOURCE))) for name, meet in ALL_KINDS.items()}
            met["learned"] = int(result[c.id].sum())
            print(json.dumps(met))
        """, seed=seed, stdin=json.dumps(learned))
        assert met == {"distribution": 30, "range": 30, "online": 30, "pair": 30, "learned": 30}, (seed, met)
