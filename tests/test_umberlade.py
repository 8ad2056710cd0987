"""The constraint base: template check, JSON reading, Python semantics of the class."""
import decimal
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.umberlade import DataConstraint
from zerin_halvo_utils.drift.batch.util.constants import ConstraintKind, ConstraintName
from zerin_halvo_utils.warnings import ZerinHalvoWarning


class FlagAbove(DataConstraint):
    """A kind written in Python: flags rows of column "a" above 1."""

    def __init__(self):
        super().__init__(ConstraintName.SALLOWMERE, ConstraintKind.SINGLE_COLUMN)
        self.seen = None

    def _check_violations(self, payload, result_df):
        self.seen = list(payload.index)
        self.seen_columns = list(payload.columns)
        result_df.loc[payload.index, self.id] = payload["a"] > 1


def make(columns=("a",)):
    c = FlagAbove()
    c.columns = list(columns)
    c.generate_id()
    return c


def test_constructor_fields_in_order_and_fresh_containers():
    a, b = DataConstraint(), DataConstraint(ConstraintName.SALLOWMERE, kind=ConstraintKind.TWO_COLUMN)
    assert list(vars(b)) == ["name", "id", "kind", "columns", "content", "constraint_learned"]
    assert (b.name, b.id, b.kind, b.constraint_learned) == (
        ConstraintName.SALLOWMERE, None, ConstraintKind.TWO_COLUMN, False)
    assert a.columns is not b.columns and a.content is not b.content


@pytest.mark.parametrize("call", [
    lambda c: c.learn_constraints(),
    lambda c: c.to_json(),
    lambda c: c._check_violations(pd.DataFrame(), pd.DataFrame()),
])
def test_base_hooks_are_not_implemented(call):
    with pytest.raises(NotImplementedError):
        call(DataConstraint())


def test_wrong_argument_count_is_type_error():
    with pytest.raises(TypeError):
        DataConstraint().learn_constraints(1)


def test_generate_id_is_deterministic_and_distinct():
    assert make(["a"]).id == make(["a"]).id
    assert make(["a"]).id != make(["b"]).id
    assert make(["a", "bb"]).id != make(["ab", "b"]).id


def test_python_subclass_runs_through_template_and_nulls_are_skipped():
    c = make()
    payload = pd.DataFrame({"a": [0.0, 2.0, np.nan, 5.0], "other": [None, 1, 2, None]},
                           index=[10, 11, 12, 13])
    result = pd.DataFrame({c.id: [False, False, True, False]}, index=payload.index)
    c.check_violations(payload, result)
    assert c.seen == [10, 11, 13]  # a null only in another column is examined
    assert c.seen_columns == ["a", "other"]  # a hook of Python gets every column
    assert result[c.id].dtype == np.int64  # the caller's bool column ends as int64 0/1
    assert list(result[c.id]) == [0, 1, 1, 1]  # the dropped row keeps the caller's value


def test_empty_after_filter_keeps_column_and_converts():
    c = make()
    payload = pd.DataFrame({"a": [np.nan, np.nan]})
    result = pd.DataFrame({c.id: [True, False]})
    with pytest.warns(ZerinHalvoWarning, match="payload column 'a' holds no value in any of its 2 rows"):
        c.check_violations(payload, result)
    assert c.seen is None
    assert list(result[c.id]) == [1, 0]


def test_failures_of_the_template():
    c = make()
    with pytest.raises(KeyError):  # missing result column, nothing left to check
        c.check_violations(pd.DataFrame({"a": [np.nan]}), pd.DataFrame({"x": [1]}))
    result = pd.DataFrame({c.id: [False]})
    with pytest.raises(KeyError):  # payload lacks the constraint's column
        c.check_violations(pd.DataFrame({"b": [1]}), result)
    assert list(result[c.id]) == [False]


def test_from_json_stores_callers_objects_and_keeps_name():
    c = FlagAbove()
    columns, content = ["a"], {"k": 1}
    c.from_json({"name": "other_kind", "id": "x1", "kind": "single_column",
                 "columns": columns, "content": content})
    assert c.name is ConstraintName.SALLOWMERE
    assert c.columns is columns and c.content is content
    assert (c.id, c.kind, c.constraint_learned) == ("x1", ConstraintKind.SINGLE_COLUMN, True)
    d = FlagAbove()
    d.from_json({"kind": "two_column"})
    assert (d.id, d.columns, d.content, d.constraint_learned) == (None, None, None, True)


def test_from_json_failures():
    c = FlagAbove()
    c.id = "before"
    with pytest.raises(ValueError):
        c.from_json({"id": "new", "kind": "nonsense"})
    assert c.id == "new" and c.constraint_learned is False
    with pytest.raises(AttributeError):
        c.from_json(None)


def test_pickle_round_trip_and_private_name():
    c = DataConstraint(ConstraintName.SALLOWMERE, ConstraintKind.SINGLE_COLUMN)
    c.columns = ["x"]
    back = pickle.loads(pickle.dumps(c))
    assert type(back) is DataConstraint and vars(back) == vars(c)
    assert hasattr(DataConstraint, "_DataConstraint__preprocess")
    assert DataConstraint.__module__ == "zerin_halvo_utils.drift.batch.constraints.umberlade"


@pytest.mark.parametrize("values", [
    [1.0, np.nan, 3.0],
    np.array([0.5, np.nan, 1.0], dtype=np.float32),
    [1, 2, 3],
    ["a", None, "c", np.nan, pd.NA, pd.NaT, float("nan"), np.float32("nan"), decimal.Decimal("NaN"),
     np.datetime64("NaT"), float("inf"), "", 0, False],
    pd.array([1, None, 3], dtype="Int64"),
    pd.Categorical(["x", None, "y"]),
    pd.to_datetime(["2020-01-01", None, "2020-01-03"]),
])
def test_null_filter_matches_pandas_dropna(values):
    c = make()
    payload = pd.DataFrame({"a": values, "b": 1.0}, index=[10 * i for i in range(len(values))])
    payload.loc[payload.index[-1], "b"] = np.nan  # nulls in other columns do not matter
    filtered = c._DataConstraint__preprocess(payload)
    pd.testing.assert_frame_equal(filtered, payload.dropna(subset=["a"]))
    assert filtered is not payload
    with pytest.raises(KeyError):
        c._DataConstraint__preprocess(payload.drop(columns="a"))


# --- malformed input ----------------------------------------------------------------

@pytest.mark.parametrize("call, error, text", [
    (lambda c: c.check_violations(3, pd.DataFrame({"x": [0]})), TypeError,
     "payload must be a pandas DataFrame"),
    (lambda c: c.check_violations({"a": [1.0, None]}, pd.DataFrame({"x": [0]})), TypeError,
     "payload must be a pandas DataFrame"),
    (lambda c: c.from_json([1]), AttributeError, "get"),
])
def test_malformed_input_is_refused_and_changes_nothing(call, error, text):
    c = make()
    before = dict(vars(c))
    with pytest.raises(error, match=text):
        call(c)
    assert vars(c) == before


def test_a_payload_column_without_any_value_is_warned_of():
    payload = pd.DataFrame({"a": [2.0, np.nan, 3.0], "b": [np.nan] * 3, "c": [np.nan, 1.0, np.nan]})
    cases = [
        (["a", "b", "b"], ["b"]),  # one column without values, named once
        (["a", "c"], []),  # rows dropped by two columns that each hold values
        (["a"], []),
    ]
    for columns, empty in cases:
        c = make(columns)
        result = pd.DataFrame({c.id: [True, False, True]})
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            c.check_violations(payload, result)
        messages = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
        assert messages == [
            "payload column {!r} holds no value in any of its 3 rows: constraint {!r} checked none "
            "of them; give the column its values (or leave the constraint out of this check)".format(
                name, c.id) for name in empty]
        if empty:  # the flags stay as the caller's, as before
            assert list(result[c.id]) == [1, 0, 1] and c.seen is None
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)  # no rows: nothing to say
        make(["b"]).check_violations(payload.iloc[:0], pd.DataFrame({make(["b"]).id: []}, dtype=bool))


def kinds():
    from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
    dist = CategoricalDistributionConstraint()
    dist.from_json({"id": "d", "kind": "single_column", "columns": ["s"],
                    "content": {"frequency_distribution": {"a": 3, "b": 2, "1": 1}}})
    ranges = CategoricalNumericRangeConstraint()
    ranges.from_json({"id": "r", "kind": "two_column", "columns": ["s", "t"],
                      "content": {"source_column": "s", "target_column": "t",
                                  "ranges": {"a": [{"min": 0, "max": 5, "count": 3}],
                                             "b": [{"min": 10, "max": 20, "count": 3}]}}})
    rare = CatCatDistributionConstraint()
    # a stored document whose "columns" differ from its content's names
    rare.from_json({"id": "c", "kind": "two_column", "columns": ["s", "t"],
                    "content": {"source_column": "s", "target_column": "u",
                                "rare_combinations": [{"source_value": "a", "target_values": ["x"]}]}})
    return [dist, ranges, rare]


@pytest.mark.parametrize("index", [None, [9, 3, 7, 1, 5, 0, 2, 8], list("hgfedcba")])
@pytest.mark.parametrize("s_dtype, t_dtype", [(object, float), ("category", "Int64"),
                                              ("string", "Float64")])
def test_the_kinds_checks_flag_as_over_the_whole_filtered_payload(index, s_dtype, t_dtype):
    # The kinds' own checks get the filtered rows of the columns they read
    # only: their flags are those of the check over pandas' whole filtered
    # payload, whatever the columns' dtypes and the row labels.
    payload = pd.DataFrame({
        "wide": np.arange(8.0), "s": pd.Series(["a", "b", None, "a", "c", "b", "1", "a"], dtype=s_dtype),
        "other": [None] * 8, "t": pd.Series([1, 30, 2, None, 4, 15, 6, 40], dtype=t_dtype),
        "u": ["x", "y", "x", "x", None, "x", "y", "z"]})
    if index is not None:
        payload.index = index
    before = payload.copy()
    for c in kinds():
        caller = [True, False] * 4
        result = pd.DataFrame({c.id: caller}, index=payload.index)
        c.check_violations(payload, result)
        expected = pd.DataFrame({c.id: caller}, index=payload.index)
        c._check_violations(payload.dropna(subset=c.columns), expected)
        assert list(result[c.id]) == list(expected[c.id].astype("int64")), c.id
        assert 0 < result[c.id].sum() < 8
    pd.testing.assert_frame_equal(payload, before)


# --- the rows the null filter keeps, and result frames labelled otherwise ----------

def new_labels(index, count):
    """Labels of the index's own type that it does not hold."""
    if index.dtype == object:
        return ["new{}".format(k) for k in range(count)]
    return [10 ** 6 + k for k in range(count)]


@pytest.mark.parametrize("labels", ["range", "step", "shuffled", "text"])
@pytest.mark.parametrize("result_rows", ["same", "reversed", "extra", "fewer", "other"])
def test_flags_with_nulls_are_those_of_the_check_of_the_filtered_frame(labels, result_rows):
    # Skewed categories, nulls in every checked column, the payload's labels
    # of several kinds and result frames labelled like it or otherwise: the
    # flags are those the kind's check gives pandas' filtered frame.
    rng = np.random.default_rng(len(labels) * 7 + len(result_rows))
    n = 60
    s = rng.choice(["a", "b", "1", "c"], n, p=[0.7, 0.15, 0.1, 0.05]).astype(object)
    s[rng.random(n) < 0.1] = None
    t = rng.choice([1.0, 3.0, 15.0, 30.0, 40.0], n)
    t[rng.random(n) < 0.1] = np.nan
    u = rng.choice(["x", "y", "z"], n, p=[0.8, 0.1, 0.1]).astype(object)
    u[rng.random(n) < 0.1] = None
    payload = pd.DataFrame({"wide": np.arange(n * 1.0), "s": s, "t": t, "u": u})
    payload.index = {"range": pd.RangeIndex(n), "step": pd.RangeIndex(100, 100 + 3 * n, 3),
                     "shuffled": pd.Index(rng.permutation(n) * 7),
                     "text": pd.Index(["r{}".format(k) for k in range(n)])}[labels]
    index = payload.index
    result_index = {"same": index, "reversed": index[::-1],
                    "extra": index.append(pd.Index(new_labels(index, 4))), "fewer": index[7:],
                    "other": index[10:].append(pd.Index(new_labels(index, 3)))}[result_rows]
    before = payload.copy()
    for c in kinds():
        caller = rng.random(len(result_index)) < 0.3
        result = pd.DataFrame({c.id: caller}, index=result_index)
        expected = result.copy()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ZerinHalvoWarning)
            c.check_violations(payload, result)
        c._check_violations(payload.dropna(subset=c.columns), expected)
        assert result[c.id].dtype == np.int64  # the caller's bool column ends as int64
        assert list(result[c.id]) == list(expected[c.id].astype("int64")), c.id
    pd.testing.assert_frame_equal(payload, before)


def label_warning(c, extra, result_rows, dropped, payload_rows):
    have = {1: "has"}
    return ("constraint {!r} puts the flag of each payload row on the result_df row of the same "
            "label, but result_df is labelled otherwise than the payload: {} of its {} rows {} no "
            "payload row, and {} of the {} payload rows {} no result_df row. The flags of those "
            "payload rows are dropped, and those result_df rows get no flag of a payload row; "
            "build result_df on the payload's labels (pd.DataFrame(index=payload.index))".format(
                c.id, extra, result_rows, have.get(extra, "have"), dropped, payload_rows,
                have.get(dropped, "have")))


def checked(c, payload, result):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        c.check_violations(payload, result)
    return [str(w.message) for w in caught if w.category is ZerinHalvoWarning]


def test_a_result_frame_labelled_otherwise_is_told_once_in_the_same_words_by_every_kind():
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint
    stand_in = NumericRangeConstraint()
    stand_in.from_json({"id": "n", "kind": "single_column", "columns": ["t"],
                        "content": {"ranges": {"0.0": 1, "10.0": 1}}})
    payload = pd.DataFrame({"s": ["a", "b", None, "a", "c", "b", "1", "a"],
                            "t": [1, 30, 2, np.nan, 4, 15, 6, 40], "u": list("xyxxxxyz")})
    index = payload.index
    cases = [  # result_df's labels, rows of it without a payload row, payload rows without one
        (index.append(pd.Index([8, 9])), 2, 0),
        (index[:5], 0, 3),
        (index[3:].append(pd.Index([20])), 1, 3),
        (index[::-1], None, None),  # the same labels in another order: nothing to tell
        (pd.Index(list(range(8))), None, None),
    ]
    for result_index, extra, dropped in cases:
        for c in kinds() + [stand_in]:
            # (the stand-in takes a frame lacking payload rows as the compiled kinds do)
            result = pd.DataFrame({c.id: False}, index=result_index)
            messages = checked(c, payload, result)
            if extra is None:
                assert messages == [], c.id
                continue
            assert messages == [label_warning(c, extra, len(result_index), dropped, 8)], c.id
            # What the kinds do is kept: the categorical distribution flags a
            # result row without a payload row, the others leave it as it was.
            unmatched = result_index.difference(index)
            assert list(result.loc[unmatched, c.id]) == [int(c.id == "d")] * len(unmatched)


def test_a_python_hook_of_a_compiled_kind_gets_the_filtered_frame():
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
        CategoricalDistributionConstraint)

    class Seen(CategoricalDistributionConstraint):
        def _check_violations(self, payload, result_df):
            self.seen = payload.copy()
            super()._check_violations(payload, result_df)

    class Plain(CategoricalDistributionConstraint):
        pass

    payload = pd.DataFrame({"s": ["a", None, "z", "b", None], "o": [1.0, 2.0, None, 4.0, 5.0]},
                           index=[4, 8, 15, 16, 23])
    flags, made = [], []
    for cls in (CategoricalDistributionConstraint, Seen, Plain):
        c = cls()
        c.from_json({"id": "d", "kind": "single_column", "columns": ["s"],
                     "content": {"frequency_distribution": {"a": 3, "b": 2}}})
        result = pd.DataFrame({"d": False}, index=payload.index)
        c.check_violations(payload, result)
        flags.append(list(result["d"]))
        made.append(c)
    assert flags == [[0, 1, 1, 0, 1]] * 3
    # the hook of Python gets the whole filtered payload, every column of it
    pd.testing.assert_frame_equal(made[1].seen, payload.dropna(subset=["s"]))


def test_repeated_row_labels_with_null_rows():
    # Two batches concatenated, with null rows: matched only when result_df
    # carries the filtered rows' labels in their order, refused otherwise.
    batch = pd.DataFrame({"s": ["a", None, "z", "b"], "t": [1.0, 2.0, 30.0, np.nan],
                          "u": ["x", "x", "y", "x"]})
    twice = pd.concat([batch, batch])
    for c in kinds():
        kept = twice.dropna(subset=c.columns)
        result = pd.DataFrame({c.id: False}, index=kept.index)
        expected = result.copy()
        # the null rows have no row in result_df: told
        with pytest.warns(ZerinHalvoWarning, match="{} of the 8 payload rows have no result_df "
                                                   "row".format(8 - len(kept))):
            c.check_violations(twice, result)
        c._check_violations(kept, expected)
        assert list(result[c.id]) == list(expected[c.id].astype("int64")), c.id
        result = pd.DataFrame({c.id: False}, index=twice.index)
        with pytest.raises(ValueError, match="payload has repeated row labels"):
            c.check_violations(twice, result)
        assert not result[c.id].any()
