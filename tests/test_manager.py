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
    with pytest.warns(ZerinHalvoWarning, match="payload column 'c' holds no value in any of its 3 rows"):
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


def fragmentation_warnings(run):
    """How many "highly fragmented" warnings `run()` gives, every one shown."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        run()
    return sum("highly fragmented" in str(w.message) for w in seen)


def checked(constraints, payload, result, pandas_adds=False):
    """Checks every constraint into `result`; returns the fragmentation
    warnings seen. With `pandas_adds`, each missing column is added by
    pandas' own insertion right before its check, as a caller would."""
    def run():
        for c in constraints:
            if pandas_adds and c.id not in result.columns:
                result[c.id] = 0
            c.check_violations(payload, result)

    return fragmentation_warnings(run)


def test_many_checks_on_one_result_frame_keep_their_flags_and_warn_only_as_pandas_would():
    payload, constraints = range_checks(240)
    result = payload[["scoring_id"]].copy()
    by_pandas = checked(constraints, payload, payload[["scoring_id"]].copy(), pandas_adds=True)
    assert by_pandas > 0  # 240 columns added one by one: pandas warns of them
    assert checked(constraints, payload, result) == by_pandas
    # again, on the columns that now exist: nothing added, nothing to warn of
    assert checked(constraints, payload, result) == 0
    assert list(result.columns) == ["scoring_id"] + [c.id for c in constraints]
    for c in constraints[:12] + constraints[-3:]:
        assert result[c.id].dtype == np.int64
        assert result[c.id].tolist() == alone(c, payload).tolist()
    assert 0 < result["r0"].sum() < 500
    # A frame built in one block gets no column added and no warning.
    block = pd.DataFrame(np.zeros((len(payload), len(constraints)), dtype=np.int64),
                         columns=[c.id for c in constraints])
    block.insert(0, "scoring_id", payload["scoring_id"])
    assert checked(constraints, payload, block) == 0
    pd.testing.assert_frame_equal(block, result)


def test_added_columns_copy_nothing_of_the_callers_frame():
    payload, constraints = range_checks(240)
    result = payload[["scoring_id"]].copy()
    result["note"] = "kept"
    ids = result["scoring_id"].to_numpy()
    checked(constraints, payload, result)
    # The caller's columns are where they were, neither copied nor merged
    # into another block.
    assert np.shares_memory(result["scoring_id"].to_numpy(), ids)
    assert list(result.columns) == ["scoring_id", "note"] + [c.id for c in constraints]
    assert (result["note"] == "kept").all()
    for c in constraints[::17]:
        assert result[c.id].dtype == np.int64
        assert result[c.id].tolist() == alone(c, payload).tolist()


# pandas' own warning of a column added to a slice of rows, as for any caller
@pytest.mark.filterwarnings("ignore::pandas.errors.SettingWithCopyWarning")
def test_frames_sharing_blocks_never_share_an_added_column():
    payload, constraints = range_checks(40)
    first = payload[["scoring_id"]].copy()
    checked(constraints[:20], payload, first)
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
def test_result_frames_of_every_kind_get_their_columns_warned_of_as_pandas_would(
        make, between, copy_on_write):
    # 60 columns, then 140 more: past pandas' 100 blocks even after a copy
    payload, constraints = range_checks(200)
    if len(make(payload)) == 0:
        payload = payload.iloc[:0]
    else:
        payload = payload.set_axis(make(payload).index)

    def scenario(pandas_adds):
        """The frame after its checks, and the warnings of each step."""
        result = make(payload)
        with pd.option_context("mode.copy_on_write", copy_on_write):
            warned = [checked(constraints[:60], payload, result, pandas_adds)]
            if between is not None:
                result = between(result)
            warned.append(checked(constraints[60:], payload, result, pandas_adds))
            # again, on existing columns
            warned.append(checked(constraints[::9], payload, result, pandas_adds))
        return result, warned

    result, ours = scenario(False)
    by_pandas = scenario(True)[1]
    # Every warning pandas gives for the columns added, and only those.
    assert ours == by_pandas and sum(by_pandas) > 0, (ours, by_pandas)
    before = make(payload)
    assert list(result.columns) == list(before.columns) + [c.id for c in constraints]
    pd.testing.assert_frame_equal(result[list(before.columns)], before)
    for c in constraints[::13]:
        assert result[c.id].dtype == np.int64
        assert result[c.id].tolist() == alone(c, payload).tolist()


def distribution_check():
    from service.core.constraints.tivernon import NumericDistributionConstraint

    c = NumericDistributionConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": {"name": "norm", "parameters": [0.0, 1.0],
                                              "p_value": 0.5, "lower": -1.0, "upper": 1.0}}})
    return c


# The violating ids (here those of payload rows 1 and 4) decide the table: a
# bitmap of their span when it spans at most 64 ids per result row (span // 64
# <= rows; 7 result rows here), else a hash set of them.
FLAG_CASES = [
    ("narrow", [5, 6, 7, 12, 9, 10], "bitmap"),
    ("across zero", [-5, -3, -1, 0, 4, 2], "bitmap"),
    ("shared, narrow", [3, 3, 9, 3, -1, 9], "bitmap"),
    ("at the switch", [100, 0, 200, 300, 64 * 7 + 63, 400], "bitmap"),  # span // 64 == 7
    ("past the switch", [100, 0, 200, 300, 64 * 8, 400], "hash set"),   # span // 64 == 8
    ("shared, wide", [3, 900, 3, 3, -1, 900], "hash set"),             # span // 64 == 14
    ("wide", [-3, 2 ** 62, 7, 0, -(2 ** 63), 2 ** 63 - 1], "hash set"),
]


@pytest.mark.parametrize("ids, table", [c[1:] for c in FLAG_CASES],
                         ids=[c[0] for c in FLAG_CASES])
def test_flags_reach_every_result_row_of_a_violating_id(native, ids, table):
    x = [0.0, 5.0, 0.5, 0.0, -7.0, 0.2]  # rows 1 and 4 violate
    payload = pd.DataFrame({"x": x, "scoring_id": np.array(ids, dtype=np.int64)})
    # result rows in another order, with ids the payload lacks: inside the
    # violating ids' span and beyond it on both sides
    inside = next(i for i in range(min(ids[1], ids[4]) + 1, max(ids[1], ids[4])) if i not in ids)
    beyond = [i for i in (min(ids) - 1, max(ids) + 1) if -(2 ** 63) <= i < 2 ** 63]
    result_ids = np.array(ids[::-1] + [inside] + beyond, dtype=np.int64)
    expected = pd.Series(result_ids).isin(payload["scoring_id"].iloc[[1, 4]]).astype(int).tolist()
    assert 0 < sum(expected) < len(expected)
    # The shared writer, telling the table it used (on the first 7 rows) ...
    result = pd.DataFrame({"scoring_id": result_ids[:7], "f": 0})
    assert native.violation_flags.flag(payload, [1, 4], result, "f") == table
    assert result["f"].tolist() == expected[:7]
    # ... and a check of a kind, which writes through it.
    result = pd.DataFrame({"scoring_id": result_ids})
    distribution_check().check_violations(payload, result)
    assert result["d"].tolist() == expected


def test_flags_of_many_rows_agree_with_isin_on_both_sides_of_the_switch(native):
    rng = np.random.default_rng(11)
    violating = np.flatnonzero(rng.random(4000) < 0.1)
    for span, table in [(64 * 4000 + 63, "bitmap"), (64 * 4001, "hash set")]:  # 4000 result rows
        payload_ids = rng.integers(-40_000, -40_000 + span, 4000)
        payload_ids[violating[[0, -1]]] = [-40_000, -40_000 + span]  # the violating ids' span
        result_ids = np.concatenate([rng.choice(payload_ids, 3000),
                                     rng.integers(-60_000, -40_000 + span + 20_000, 1000)])
        result = pd.DataFrame({"scoring_id": result_ids, "f": 0})
        payload = pd.DataFrame({"scoring_id": payload_ids})
        assert native.violation_flags.flag(payload, violating.tolist(), result, "f") == table
        expected = np.isin(result_ids, payload_ids[violating])
        assert 100 < expected.sum() < 3900
        assert (result["f"].to_numpy() == expected).all()


def kinds_flagging_rows_1_and_4():
    """{kind: (constraint, payload columns)}: each flags payload rows 1 and 4
    of six."""
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    from service.core.constraints.rostabel import NumericRangeConstraint

    x = [0.0, 5.0, 0.5, 0.0, -7.0, 0.2]
    r = NumericRangeConstraint()
    r.from_json({"id": "r", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": -1.0, "max": 1.0}]}})
    p = CategoricalNumericDistributionConstraint()
    p.from_json({"id": "p", "kind": "two_column", "columns": ["s", "x"],
                 "content": {"source_column": "s", "target_column": "x", "distribution": {
                     "a": {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5,
                           "lower": -1.0, "upper": 1.0}}}})
    return {"rostabel": (r, {"x": x}), "tivernon": (distribution_check(), {"x": x}),
            "pellardine": (p, {"s": ["a"] * 6, "x": x})}


# Scoring ids as data arrives: (name, ids with None where one is missing -> Series)
ID_FORMS = [
    ("int64", lambda v: pd.Series(v, dtype=np.int64)),
    ("int32", lambda v: pd.Series(v, dtype=np.int32)),
    ("uint64", lambda v: pd.Series(v, dtype=np.uint64)),
    ("UInt64", lambda v: pd.Series(v, dtype="UInt64")),
    ("Float64", lambda v: pd.Series(v, dtype="Float64")),
    ("float64", lambda v: pd.Series(v, dtype=np.float64)),
    ("Int64 with NA", lambda v: pd.Series(v, dtype="Int64")),
    ("UInt64 with NA", lambda v: pd.Series(v, dtype="UInt64")),
    ("Float64 with NA", lambda v: pd.Series(v, dtype="Float64")),
    ("float64 with NaN", lambda v: pd.Series([np.nan if i is None else i for i in v])),
    ("object with None", lambda v: pd.Series(v, dtype=object)),
    ("text", lambda v: pd.Series([None if i is None else "id{}".format(i) for i in v])),
]
MISSING = ("NA", "NaN", "None", "text")


@pytest.mark.parametrize("form", [f[1] for f in ID_FORMS], ids=[f[0] for f in ID_FORMS])
@pytest.mark.parametrize("side", ["result_df", "payload"])
@pytest.mark.parametrize("kind", ["rostabel", "tivernon", "pellardine"])
def test_scoring_ids_of_every_number_type_flag_as_the_same_ids(request, kind, side, form):
    """Ids held in any integer, unsigned or float type, plain or nullable,
    are the same ids: 14.0 is the id 14. A missing id equals none."""
    c, columns = kinds_flagging_rows_1_and_4()[kind]
    holes = any(word in request.node.callspec.id for word in MISSING)
    payload_ids = [10, 11, 12, 13, 14, 15]
    result_ids = [14, 13, 12, 11, 10, 15, 99]  # another order, one id the payload lacks
    if holes and side == "payload":
        payload_ids[4] = None    # a violating row without its id
    elif holes:
        result_ids[0] = None     # a result row without its id
    # the other side plain int64 (text ids: text too, with every id there)
    text = "text" in request.node.callspec.id
    plain = form if text else (lambda v: pd.Series(v, dtype=np.int64))
    payload = pd.DataFrame(dict(columns, scoring_id=(form if side == "payload" else plain)(
        payload_ids)))
    result = pd.DataFrame({"scoring_id": (form if side == "result_df" else plain)(result_ids)})
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert c.check_violations(payload, result)["constraint_id"] == c.id
    flagged = {11} if holes and side == "payload" else {11, 14}
    assert result[c.id].tolist() == [int(i in flagged) for i in result_ids]
    assert result[c.id].dtype == np.int64
    said = [str(w.message) for w in seen if w.category is ZerinHalvoWarning]
    if holes and side == "payload":
        assert said == ["1 of the 2 violating payload rows of constraint {!r} have no 'scoring_id' "
                        "(a missing value): no row of result_df is flagged for them; give every "
                        "payload row its scoring id".format(c.id)]
    else:
        assert said == []


# The warnings of a check, each from its own payload or result frame:
# (case, payload changes, result frame of the six ids -> another, words).
CHECK_WARNINGS = [
    ("violating rows without an id", {"scoring_id": [10, None, 12, 13, 14, 15]}, None,
     "have no 'scoring_id'"),
    ("ids past 2**53 as floats", {"scoring_id": [float(2 ** 53 + 2 * i) for i in range(6)]}, None,
     "are floats of"),
    ("a column without any value", {"x": [np.nan] * 6}, None, "holds no value"),
]


@pytest.mark.parametrize("kind", ["rostabel", "tivernon", "pellardine"])
def test_a_checks_warnings_name_the_callers_line(kind):
    """Each warning of an online kind's check, called through its base's
    check_violations, is attributed to the line that called check_violations,
    not to a line of the base; the same again on a second call."""
    for case, changes, result_of, words in CHECK_WARNINGS:
        c, columns = kinds_flagging_rows_1_and_4()[kind]
        payload = pd.DataFrame(dict(columns, scoring_id=[10, 11, 12, 13, 14, 15]))
        for name, values in changes.items():
            payload[name] = values
        result = payload[["scoring_id"]].copy()
        result = result_of(result) if result_of else result
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            for _ in range(2):
                c.check_violations(payload, result.copy())
        said = [w for w in seen if w.category is ZerinHalvoWarning]
        assert len(said) >= 2 and words in str(said[0].message), (case, [str(w.message) for w in seen])
        assert {(w.filename, w.lineno) for w in said} == {(__file__, said[0].lineno)}, case


B53, B63 = 2 ** 53, 2 ** 63
PAYLOAD_ROUNDED = "'scoring_id' values of the violating payload rows are floats of {} or more"
RESULT_ROUNDED = "'scoring_id' values of result_df are floats of {} or more"


def ids_with(violating, dtype, fill=(0, 2, 3, 5)):
    """Six payload ids whose rows 1 and 4 violate, held as `dtype`."""
    ids = [fill[0], violating[0], fill[1], fill[2], violating[1], fill[3]]
    if dtype == "pyarrow":
        import pyarrow as pa
        return pd.Series(ids, dtype=pd.ArrowDtype(pa.int64()))
    return pd.Series(ids, dtype=dtype)


# (name, payload ids, result ids, flagged result rows, warnings told): one rule
# on every road, Python's == between the ids' values (exact between ints and
# floats), whatever type holds them on either side.
EXACT_ID_CASES = [
    ("payload float 2**53, result int64", ids_with([2.0 ** 53, 4.0], np.float64),
     pd.Series([B53 + 1, B53, 4], dtype=np.int64), [0, 1, 1], [PAYLOAD_ROUNDED.format("2**53")]),
    ("payload int64, result floats from 2**53", ids_with([B53 + 1, 4], np.int64),
     pd.Series([2.0 ** 53, 2.0 ** 53 + 2, 4.0]), [0, 0, 1], [RESULT_ROUNDED.format("2**53")]),
    ("uint64 from 2**63 on both sides", ids_with([2 ** 64 - 1, B63], np.uint64),
     pd.Series([2 ** 64 - 1, 2 ** 64 - 2, B63, B63 - 1], dtype=np.uint64), [1, 0, 1, 0], []),
    ("payload float 2**63, result uint64", ids_with([2.0 ** 63, 4.0], np.float64),
     pd.Series([B63, B63 + 1, 4], dtype=np.uint64), [1, 0, 1], [PAYLOAD_ROUNDED.format("2**53")]),
    ("payload object ints beyond int64, result UInt64 with NA",
     ids_with([B63 + 5, 4], object), pd.Series([B63 + 5, B63 + 4, 4, None], dtype="UInt64"),
     [1, 0, 1, 0], []),
    ("payload Float64, result numpy scalars as objects", ids_with([2.0 ** 53, 4.0], "Float64"),
     pd.Series([B53 + 1, np.int64(B53), np.float64(4.0), np.float64(2.0 ** 53)], dtype=object),
     [0, 1, 1, 1], [PAYLOAD_ROUNDED.format("2**53"), RESULT_ROUNDED.format("2**53")]),
    ("fractions", ids_with([2.5, 4.0], np.float64), pd.Series([2.5, 2.0, 4.0, 3.0]),
     [1, 0, 1, 0], []),
    ("payload float32 2**24, result int64", ids_with([2.0 ** 24, 4.0], np.float32),
     pd.Series([2 ** 24 + 1, 2 ** 24, 4], dtype=np.int64), [0, 1, 1], [PAYLOAD_ROUNDED.format("2**24")]),
    ("pyarrow int64 against int64", ids_with([B53 + 1, 4], "pyarrow"),
     pd.Series([B53 + 1, B53, 4], dtype=np.int64), [1, 0, 1], []),
    ("texts against numbers", ids_with(["4", 4], object), pd.Series(["4", 4.0, "x", 4.5], dtype=object),
     [1, 1, 0, 0], []),
]


@pytest.mark.parametrize("payload_ids, result_ids, flagged, told", [c[1:] for c in EXACT_ID_CASES],
                         ids=[c[0] for c in EXACT_ID_CASES])
@pytest.mark.parametrize("kind", ["rostabel", "tivernon", "pellardine"])
def test_scoring_ids_compare_by_exact_value_on_every_road(kind, payload_ids, result_ids, flagged, told):
    """Ids equal when their values are equal numbers (2**53 + 1 is not the
    float 2.0**53) or equal objects; float ids where a float holds not every
    whole number are told, naming the frame and how many."""
    c, columns = kinds_flagging_rows_1_and_4()[kind]
    payload = pd.DataFrame(dict(columns, scoring_id=payload_ids))
    result = pd.DataFrame({"scoring_id": result_ids})
    for _ in range(2):  # a second check into the same frame changes nothing
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            c.check_violations(payload, result)
        assert result[c.id].tolist() == flagged
        said = [str(w.message) for w in seen if w.category is ZerinHalvoWarning]
        assert len(said) == len(told)
        for text, expected in zip(said, told):
            assert expected in text and "constraint {!r}".format(c.id) in text, text
    assert payload["scoring_id"].equals(payload_ids)


def test_an_unhashable_scoring_id_is_refused_naming_the_frame_and_row():
    c, columns = kinds_flagging_rows_1_and_4()["tivernon"]
    payload = pd.DataFrame(dict(columns, scoring_id=pd.Series([0, 1, 2, 3, 4, 5], dtype=object)))
    result = pd.DataFrame({"scoring_id": pd.Series([1, [4], 2], dtype=object), c.id: 0})
    with pytest.raises(TypeError, match=r"result_df's 'scoring_id' holds \[4\] at row 1, which "
                                        "cannot be compared"):
        c.check_violations(payload, result)
    assert result[c.id].tolist() == [0, 0, 0]


# Payload columns as they may miss values, for the kinds that leave out the
# rows missing one themselves: each gives the flags of the Python filter.
MISSING_FORMS = [
    ("float64 with NaN", lambda v: pd.Series(v, dtype=np.float64)),
    ("float32 with NaN", lambda v: pd.Series(v, dtype=np.float32)),
    ("Float64 with NA", lambda v: pd.Series(v, dtype="Float64")),
    ("objects with None", lambda v: pd.Series([None if x != x else x for x in v], dtype=object)),
    ("int64", lambda v: pd.Series([0 if x != x else int(x) for x in v], dtype=np.int64)),
]


@pytest.mark.parametrize("form", [f[1] for f in MISSING_FORMS], ids=[f[0] for f in MISSING_FORMS])
@pytest.mark.parametrize("kind", ["rostabel", "tivernon", "pellardine"])
def test_rows_missing_a_value_are_left_out_as_the_base_filter_leaves_them(kind, form):
    from service.core.constraints.umberlade import _rows_with_values

    c, _ = kinds_flagging_rows_1_and_4()[kind]
    x = form([0.0, 5.0, np.nan, 0.0, -7.0, np.nan, 0.5, 3.0])
    payload = pd.DataFrame({"x": x, "scoring_id": [10, 11, 12, 13, 14, 15, 16, 17]})
    flagged = {11, 14, 17}
    if kind == "pellardine":
        payload["s"] = ["a", "a", "a", "a", "a", "a", "a", None]  # the last row lacks its source
        flagged = {11, 14}
    kept = payload.copy()
    reference = pd.DataFrame({"scoring_id": [17, 16, 15, 14, 13, 12, 11, 10], c.id: 0})
    expected_info = c._check_violations(_rows_with_values(payload, c.columns), reference)
    result = reference[["scoring_id"]].copy()
    assert c.check_violations(payload, result) == expected_info
    assert result[c.id].tolist() == reference[c.id].tolist()
    assert set(result.loc[result[c.id] == 1, "scoring_id"]) == flagged
    assert payload.equals(kept)
    # Every row missing its value: nothing checked, and told.
    empty = pd.DataFrame({"x": form([np.nan] * 3), "s": ["a"] * 3, "scoring_id": [1, 2, 3]})
    if empty["x"].isna().all():
        with pytest.warns(ZerinHalvoWarning, match="holds no value in any of its 3 rows"):
            assert c.check_violations(empty, result) == {}


@pytest.mark.parametrize("kind", ["rostabel", "tivernon", "pellardine"])
@pytest.mark.parametrize("where", ["subclass", "instance"])
def test_a_replaced_check_of_a_compiled_kind_is_never_bypassed(kind, where):
    # The base hands a compiled kind the whole payload only when the kind's
    # own check runs; a check replaced in Python gets the filtered rows.
    constraint, columns = kinds_flagging_rows_1_and_4()[kind]
    seen = []

    def replaced(self, payload_df, result_df):
        seen.append(len(payload_df))
        return {}

    if where == "subclass":
        constraint.__class__ = type("Replaced", (type(constraint),),
                                    {"_check_violations": replaced})
    else:
        constraint._check_violations = lambda p, r: replaced(constraint, p, r)
    payload = pd.DataFrame(dict(columns, scoring_id=range(6)))
    payload.loc[2, "x"] = np.nan
    result = pd.DataFrame({"scoring_id": range(6)})
    for _ in range(2):
        assert constraint.check_violations(payload, result) == {}
    assert seen == [5, 5]
    assert (result[constraint.id] == 0).all()
