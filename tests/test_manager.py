"""The online constraint manager stand-in: which constraints it learns for the
arguments the drift trainer hands it."""
import warnings

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.manager import DataConstraintMgr
from zerin_halvo_utils.warnings import ZerinHalvoWarning

N = ConstraintName


def frame(n=300, seed=3):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "x1": rng.normal(10, 2, n),
        "x2": rng.integers(0, 5, n),
        "colour": rng.choice(["red", "green"], n),
        "uid": ["u{}".format(i) for i in range(n)],  # id-like text column
    })


def learned(result):
    return {(c.name, tuple(c.columns)) for c in result.constraints.values()}


def learn(**kwargs):
    args = dict(progress_bar=False)
    args.update(kwargs)
    return DataConstraintMgr().learn_constraints(frame(), ["x1", "x2", "colour", "uid"],
                                                 args.pop("categorical", None), **args)


def test_default_learning_types_columns_and_skips_id_like_columns():
    result = learn()
    assert [(c.name, c.dtype) for c in result.columns.values()] == [
        ("x1", ColumnType.NUMERIC_CONTINUOUS), ("x2", ColumnType.NUMERIC_DISCRETE),
        ("colour", ColumnType.CATEGORICAL), ("uid", ColumnType.CATEGORICAL)]
    got = learned(result)
    assert {(N.ROSTABEL, ("x1",)), (N.TIVERNON, ("x1",)), (N.ROSTABEL, ("x2",)),
            (N.SALLOWMERE, ("colour",)), (N.CAT_NUM_RANGE_CONSTRAINT, ("colour", "x1"))} <= got
    assert not any("uid" in cols for _, cols in got)
    assert any(c.kind is ConstraintKind.TWO_COLUMN for c in result.constraints.values())
    # single-column constraints come first, in feature order
    kinds = [c.kind for c in result.constraints.values()]
    assert kinds == sorted(kinds, key=lambda k: k is ConstraintKind.TWO_COLUMN)


def test_switches_threshold_and_categorical_list():
    off = learned(learn(enable_two_col_learner=False))
    assert off and all(len(cols) == 1 for _, cols in off)
    assert (N.SALLOWMERE, ("uid",)) in learned(learn(categorical_unique_threshold=1.0))
    # a numeric column listed as categorical is learned as one
    forced = learn(categorical=["x2"])
    assert forced.columns["x2"].dtype is ColumnType.CATEGORICAL
    assert (N.SALLOWMERE, ("x2",)) in learned(forced)
    assert (N.CAT_CAT_DISTRIBUTION_CONSTRAINT, ("x2", "colour")) in learned(forced)


def test_user_overrides_switch_candidates_off_and_on():
    # the last override that applies decides
    overrides = [{"columns": ["colour", "x1"], "learn": True},
                 {"name": N.ROSTABEL.value, "columns": ["x1"], "learn": False}]
    copy = [dict(o) for o in overrides]
    got = learned(learn(enable_two_col_learner=False, user_overrides=overrides))
    assert (N.ROSTABEL, ("x1",)) not in got and (N.ROSTABEL, ("x2",)) in got
    assert (N.CAT_NUM_RANGE_CONSTRAINT, ("colour", "x1")) in got
    assert not any(cols == ("colour", "x2") for _, cols in got)
    assert overrides == copy


def test_progress_bar_debug_and_empty_result(capsys):
    learn(progress_bar=True)
    # not a terminal: one plain line per candidate, no redrawn bar
    err = capsys.readouterr().err
    lines = [l for l in err.splitlines() if l.startswith("Learning constraints: ")]
    assert lines and "\r" not in err
    assert lines[-1].startswith("Learning constraints: {0}/{0} ".format(len(lines)))
    learn(progress_bar=True, debug=True)
    out = capsys.readouterr()
    assert "column uid: categorical (skipped)" in out.out and "learned " in out.out
    assert "Learning constraints" not in out.err
    empty = pd.DataFrame({"a": [np.nan, np.nan]})
    assert DataConstraintMgr().learn_constraints(empty, ["a"], None, False) is None


# The online base's template check: rows missing a value in the constraint's
# own columns are dropped before the kind's check, and only then is anything
# copied (the kind gets the payload itself otherwise).
class Spy:
    """A kind whose check records the frame it was handed and flags row 0."""

    def __new__(cls, columns):
        from service.core.constraints.umberlade import DataConstraint

        class Kind(DataConstraint):
            def _check_violations(self, payload, result_df):
                self.seen = payload
                result_df.loc[result_df.index[0], self.id] = 1
                return {"seen": len(payload)}

        c = Kind(ConstraintName.ROSTABEL, ConstraintKind.SINGLE_COLUMN)
        c.id, c.columns = "k", columns
        return c


def test_template_drops_rows_of_its_own_columns_only():
    payload = pd.DataFrame({"a": [1.0, np.nan, 3.0], "b": ["x", "y", None],
                            "c": [np.nan] * 3, "scoring_id": [7, 8, 9]}, index=[10, 11, 12])
    c = Spy(["a", "b"])
    result = pd.DataFrame({"scoring_id": [7, 8, 9]})
    assert c.check_violations(payload, result) == {"seen": 1}
    assert list(c.seen.columns) == ["a", "b", "scoring_id"] and list(c.seen.index) == [10]
    assert list(result["k"]) == [1, 0, 0] and result["k"].dtype == np.int64
    c = Spy(["a"])
    full = payload.iloc[[0, 2]]
    c.check_violations(full, pd.DataFrame({"scoring_id": [7, 9]}))
    assert c.seen is full  # nothing dropped: nothing copied
    c = Spy(["c"])  # every row dropped: the kind is not called
    result = pd.DataFrame({"scoring_id": [7, 8, 9], "k": [np.nan, 1.0, np.nan]})
    assert c.check_violations(payload, result) == {} and not hasattr(c, "seen")
    assert list(result["k"]) == [0, 1, 0] and result["k"].dtype == np.int64
    with pytest.raises(KeyError):
        Spy(["zz"]).check_violations(payload, result)


def test_a_column_without_any_value_is_warned_of_once_per_check():
    payload = pd.DataFrame({"a": [1.0, np.nan], "c": [np.nan, np.nan], "scoring_id": [7, 8]})
    for columns, warned in ((["a", "c", "c"], ["'c'"]), (["a"], []), (["c"], ["'c'"])):
        result = pd.DataFrame({"scoring_id": [7, 8]})
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            Spy(columns).check_violations(payload, result)
        messages = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
        assert all(w.filename == __file__ for w in caught)  # the caller's line
        assert len(messages) == len(warned)
        for message, name in zip(messages, warned):
            assert message.startswith("payload column {} holds no value in any of its 2 rows: "
                                      "constraint 'k' checked none of them".format(name))
        assert list(result["k"]) == [0 if warned else 1, 0]  # the kind ran where rows were left
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)  # no rows at all: nothing to say
        Spy(["c"]).check_violations(payload.iloc[:0], result.iloc[:0].copy())


def test_stand_in_kinds_that_do_not_check_say_which_module_does():
    data = frame()
    data["shade"] = np.where(data["colour"] == "red", "dark", "light")
    constraints = DataConstraintMgr().learn_constraints(
        data, ["x1", "colour", "shade"], None, progress_bar=False).constraints.values()
    unchecked = {N.SALLOWMERE: "sallowmere", N.CAT_NUM_RANGE_CONSTRAINT: "lorvane",
                 N.CAT_CAT_DISTRIBUTION_CONSTRAINT: "mirrowen"}
    payload = data.iloc[:20].copy()
    payload["scoring_id"] = range(20)
    seen = set()
    for c in constraints:
        result = payload[["scoring_id"]].copy()
        if c.name not in unchecked:
            c.check_violations(payload, result)
            assert result[c.id].dtype == np.int64
            continue
        seen.add(c.name)
        module = "service.core.constraints." + unchecked[c.name]
        for call in (c.check_violations, c._check_violations):
            with pytest.raises(NotImplementedError) as error:
                call(payload, result)
            assert str(error.value).startswith("{} constraints are checked by the platform's "
                                               "module {}; this stand-in of it".format(c.name.value, module))
            assert "does not check them" in str(error.value)
        assert list(result.columns) == ["scoring_id"]  # the result frame is not touched
    assert seen == set(unchecked)


def test_many_checks_on_one_result_frame_neither_fragment_nor_change_flags():
    import warnings

    from service.core.constraints.rostabel import NumericRangeConstraint

    rng = np.random.default_rng(5)
    payload = pd.DataFrame({"x": rng.normal(0, 2, 500), "scoring_id": np.arange(500)})
    constraints = []
    for k in range(240):
        c = NumericRangeConstraint()
        lo = -3 + (k % 12) * 0.5
        c.from_json({"id": "r{}".format(k), "kind": "single_column", "columns": ["x"],
                     "content": {"ranges": [{"min": lo, "max": lo + 2.0}]}})
        constraints.append(c)
    result = payload[["scoring_id"]].copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", pd.errors.PerformanceWarning)
        for c in constraints:
            c.check_violations(payload, result)
        for c in constraints:  # again, on the columns that now exist
            c.check_violations(payload, result)
    assert list(result.columns) == ["scoring_id"] + [c.id for c in constraints]
    for c in constraints[:12] + constraints[-3:]:
        alone = payload[["scoring_id"]].copy()
        c.check_violations(payload, alone)
        assert result[c.id].dtype == np.int64
        assert result[c.id].tolist() == alone[c.id].tolist()
    assert 0 < result["r0"].sum() < 500


def range_checks(count, payload_rows=500, seed=5):
    """A payload of `payload_rows` rows and `count` numeric range constraints
    of its column "x", each flagging other rows."""
    from service.core.constraints.rostabel import NumericRangeConstraint

    rng = np.random.default_rng(seed)
    payload = pd.DataFrame({"x": rng.normal(0, 2, payload_rows),
                            "scoring_id": np.arange(payload_rows)})
    constraints = []
    for k in range(count):
        c = NumericRangeConstraint()
        lo = -3 + (k % 12) * 0.5
        c.from_json({"id": "r{}".format(k), "kind": "single_column", "columns": ["x"],
                     "content": {"ranges": [{"min": lo, "max": lo + 2.0 + k * 0.01}]}})
        constraints.append(c)
    return payload, constraints


def alone(c, payload):
    """The flags of one check on a frame of its own."""
    result = payload[["scoring_id"]].copy()
    c.check_violations(payload, result)
    return result[c.id].to_numpy()


def checked_quietly(constraints, payload, result):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error", pd.errors.PerformanceWarning)
        for c in constraints:
            c.check_violations(payload, result)


def test_added_columns_copy_nothing_of_the_callers_frame():
    payload, constraints = range_checks(240)
    result = payload[["scoring_id"]].copy()
    result["note"] = "kept"
    ids = result["scoring_id"].to_numpy()
    checked_quietly(constraints, payload, result)
    # The caller's columns are where they were, neither copied nor merged
    # into another block, and the added ones sit in a few blocks.
    assert np.shares_memory(result["scoring_id"].to_numpy(), ids)
    assert result._mgr.nblocks <= 8
    assert list(result.columns) == ["scoring_id", "note"] + [c.id for c in constraints]
    assert (result["note"] == "kept").all()
    for c in constraints[::17]:
        assert result[c.id].dtype == np.int64
        assert result[c.id].tolist() == alone(c, payload).tolist()


def test_frames_sharing_blocks_never_share_an_added_column():
    payload, constraints = range_checks(40)
    first = payload[["scoring_id"]].copy()
    checked_quietly(constraints[:20], payload, first)
    second = first.copy(deep=False)   # shares the blocks of the added columns
    rows = first.iloc[:100]           # views the first 100 rows of them
    for k in range(20, 40, 2):        # each frame adds other columns, in turn
        constraints[k + 1].check_violations(payload.iloc[:100], rows)
        constraints[k].check_violations(payload, second)
        constraints[k + 1].check_violations(payload, first)
    for c in constraints[20:40:2]:
        assert c.id not in first.columns and c.id not in rows.columns
        assert second[c.id].tolist() == alone(c, payload).tolist()
    for c in constraints[21:40:2]:
        assert c.id not in second.columns
        assert first[c.id].tolist() == alone(c, payload).tolist()
        assert rows[c.id].tolist() == alone(c, payload)[:100].tolist()
        assert not np.shares_memory(first[c.id].to_numpy(), rows[c.id].to_numpy())
    for c in constraints[:20]:  # the shared columns still hold their flags
        assert first[c.id].tolist() == second[c.id].tolist() == alone(c, payload).tolist()


def fragmented(payload):
    import warnings

    result = payload[["scoring_id"]].copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
        for k in range(120):  # the caller's own, one block each
            result.insert(len(result.columns), "own{}".format(k), k)
    return result


@pytest.mark.parametrize("make, between", [
    (lambda p: p[["scoring_id"]].copy(), None),
    (lambda p: p[["scoring_id"]].copy(), lambda r: r.copy()),  # consolidated midway
    (lambda p: p[["scoring_id"]].copy().set_axis([7] * len(p)), None),  # one label repeated
    (fragmented, None),
    (lambda p: p[["scoring_id"]].iloc[:0].copy(), None),  # no rows
], ids=["scoring_id", "copied-midway", "repeated-index", "caller-fragmented", "empty"])
@pytest.mark.parametrize("copy_on_write", [False, True])
def test_result_frames_of_every_kind_get_their_columns_without_warning(make, between,
                                                                       copy_on_write):
    payload, constraints = range_checks(130)
    result = make(payload)
    if len(result) == 0:
        payload = payload.iloc[:0]
    else:
        payload = payload.set_axis(result.index)
    before = result.copy()
    with pd.option_context("mode.copy_on_write", copy_on_write):
        checked_quietly(constraints[:60], payload, result)
        if between is not None:
            result = between(result)
        checked_quietly(constraints[60:], payload, result)
        checked_quietly(constraints[::9], payload, result)  # again, on existing columns
    assert list(result.columns) == list(before.columns) + [c.id for c in constraints]
    pd.testing.assert_frame_equal(result[list(before.columns)], before)
    for c in constraints[::13]:
        assert result[c.id].dtype == np.int64
        assert result[c.id].tolist() == alone(c, payload).tolist()


def test_a_reserve_that_cannot_be_had_whole_is_had_smaller(monkeypatch):
    import service.core.constraints.umberlade as base

    class Numpy:  # numpy, but without memory for more than 4 rows at once
        def __getattr__(self, name):
            return getattr(np, name)

        @staticmethod
        def zeros(shape, dtype=float):
            if isinstance(shape, tuple) and len(shape) == 2 and shape[0] > 4:
                raise MemoryError("no room for {} rows".format(shape[0]))
            return np.zeros(shape, dtype=dtype)

    monkeypatch.setattr(base, "np", Numpy())
    payload, constraints = range_checks(30)
    result = payload[["scoring_id"]].copy()
    checked_quietly(constraints, payload, result)
    assert result._mgr.nblocks == 1 + 8  # reserves of 4 rows, the last one not full
    for c in constraints[::7]:
        assert result[c.id].tolist() == alone(c, payload).tolist()


@pytest.mark.parametrize("ids", [
    [5, 6, 7, 8, 9, 10],                          # a narrow range
    [-3, 2 ** 62, 7, -(2 ** 63), 2 ** 63 - 1, 0],  # a range no table covers
    [3, 3, 900, 3, -1, 900],                      # ids shared by several rows
], ids=["narrow", "wide", "shared"])
def test_flags_reach_every_result_row_of_a_violating_id(ids):
    from service.core.constraints.tivernon import NumericDistributionConstraint

    c = NumericDistributionConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": {"name": "norm", "parameters": [0.0, 1.0],
                                              "p_value": 0.5, "lower": -1.0, "upper": 1.0}}})
    x = [0.0, 5.0, 0.5, 0.0, -7.0, 0.2]  # rows 1 and 4 violate
    payload = pd.DataFrame({"x": x, "scoring_id": np.array(ids, dtype=np.int64)})
    # result rows in another order, with one id the payload lacks
    result = pd.DataFrame({"scoring_id": np.array(ids[::-1] + [123456], dtype=np.int64)})
    c.check_violations(payload, result)
    bad = {ids[1], ids[4]}
    assert result["d"].tolist() == [int(i in bad) for i in result["scoring_id"]]
