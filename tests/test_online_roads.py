"""The online kinds on both roads a base may take to them, on the same payloads.

The stand-in base's check_violations hands a compiled kind the whole payload
(`_check_present_rows`: the kind leaves out the rows missing a value as it
reads them); the platform's base copies the rows that hold the constraint's
columns itself (payload.dropna) and calls `_check_violations` on that copy.
Both must leave the same flags in every result row and return the same
violation information, check after check into the same result frame.
"""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint

ROWS = 2_000


def bounds(lower, upper):
    return {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": lower, "upper": upper}


def constraints():
    r = NumericRangeConstraint()
    r.from_json({"id": "range_x", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": -2.0, "max": -0.5}, {"min": -0.4, "max": 1.8}]}})
    d = NumericDistributionConstraint()
    d.from_json({"id": "dist_x", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": bounds(-1.5, 1.5)}})
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "catnum_s_x", "kind": "two_column", "columns": ["s", "x"],
                 "content": {"source_column": "s", "target_column": "x",
                             "distribution": {"a": bounds(-1.0, 1.0), "b": bounds(-0.5, 2.5),
                                              "c": bounds(-3.0, 0.0)}}})
    # Keys as JSON gives them back: texts of whole numbers, met by integers.
    k = CategoricalNumericDistributionConstraint()
    k.from_json({"id": "catnum_k_x", "kind": "two_column", "columns": ["k", "x"],
                 "content": {"source_column": "k", "target_column": "x",
                             "distribution": {"1": bounds(-1.0, 1.0), "2": bounds(0.0, 3.0)}}})
    # A key whose test is no plain comparison (its rows asked one by one, a
    # NaN among them an outlier to the test), and a key whose rows all miss
    # their target.
    a = CategoricalNumericDistributionConstraint()
    a.from_json({"id": "catnum_s_x_asked", "kind": "two_column", "columns": ["s", "x"],
                 "content": {"source_column": "s", "target_column": "x",
                             "distribution": {"a": bounds(1.0, -1.0), "b": bounds(-0.5, 2.5),
                                              "z": bounds(-1.0, 1.0)}}})
    return [r, d, c, k, a]


def payload_of(seed, x_form, ids="unique", index="range"):
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 1.2, ROWS)
    x[rng.random(ROWS) < 0.05] = np.nan
    s = np.array(["a", "b", "c", "d"], dtype=object)[rng.integers(0, 4, ROWS)]
    s[rng.random(ROWS) < 0.03] = None
    scoring_id = rng.permutation(ROWS) if ids == "unique" else rng.integers(0, ROWS // 4, ROWS)
    payload = pd.DataFrame({"x": x_form(x), "s": s, "k": rng.integers(0, 4, ROWS),
                            "other": rng.random(ROWS), "scoring_id": scoring_id})
    # Half the rows missing their target name the source value "z".
    payload.loc[np.isnan(x) & (rng.random(ROWS) < 0.5), "s"] = "z"
    if index == "shuffled":
        payload.index = rng.permutation(ROWS) + 100
    elif index == "repeated":
        payload.index = rng.integers(0, ROWS // 2, ROWS)
    return payload


def arrow(arrow_type, plain=float, chunks=1):
    """A pyarrow-backed column of the values in `chunks` chunks (as parquet
    gives them): of their NaN, every other one a null and, where the type
    holds one, the others NaN held as values (pyarrow's NaN is no null)."""
    floats = pa.types.is_floating(arrow_type)

    def column(x):
        nan = np.isnan(x)
        null = nan & (~floats | (np.cumsum(nan) % 2 == 1))
        values = [None if gap else (v if v != v else plain(v)) for v, gap in zip(x, null)]
        parts = np.array_split(np.arange(len(values)), chunks)
        data = pa.chunked_array([pa.array([values[i] for i in part], type=arrow_type,
                                          from_pandas=False) for part in parts], type=arrow_type)
        return pd.Series(pd.arrays.ArrowExtensionArray(data))
    return column


FORMS = {
    "float64": lambda x: x,
    "float32": lambda x: x.astype(np.float32),
    "Float64": lambda x: pd.array(x, dtype="Float64"),
    "objects": lambda x: pd.Series([None if v != v else v for v in x], dtype=object),
    "double[pyarrow]": arrow(pa.float64()),
    "double[pyarrow] in chunks": arrow(pa.float64(), chunks=3),
    "int64[pyarrow]": lambda x: arrow(pa.int64(), int)(np.round(x * 2)),
}

PAYLOADS = [  # (name, payload)
    ("float64 with NaN", lambda: payload_of(1, FORMS["float64"])),
    ("float32 with NaN", lambda: payload_of(2, FORMS["float32"])),
    ("Float64 with NA", lambda: payload_of(3, FORMS["Float64"])),
    ("objects with None", lambda: payload_of(4, FORMS["objects"])),
    ("double[pyarrow] with nulls and NaN", lambda: payload_of(5, FORMS["double[pyarrow]"])),
    ("double[pyarrow] in chunks", lambda: payload_of(12, FORMS["double[pyarrow] in chunks"])),
    ("int64[pyarrow] with nulls", lambda: payload_of(6, FORMS["int64[pyarrow]"])),
    ("repeated scoring ids", lambda: payload_of(7, FORMS["float64"], ids="repeated")),
    ("shuffled row labels", lambda: payload_of(8, FORMS["float64"], index="shuffled")),
    ("repeated row labels", lambda: payload_of(9, FORMS["float64"], index="repeated")),
    ("int64[pyarrow] scoring ids", lambda: payload_of(10, FORMS["float64"]).astype(
        {"scoring_id": pd.ArrowDtype(pa.int64())})),
    ("no missing value", lambda: payload_of(11, FORMS["float64"]).fillna({"x": 0.0, "s": "a"})),
]


def result_frames(payload, ids):
    """The result frames a caller may give: in one int64 block of every id,
    or holding only "scoring_id" (in reversed row order, ids repeating the
    payload's)."""
    block = pd.DataFrame(np.zeros((len(payload), len(ids)), dtype=np.int64), columns=ids)
    block.insert(0, "scoring_id", payload["scoring_id"].to_numpy())
    reversed_ids = pd.DataFrame({"scoring_id": payload["scoring_id"].to_numpy()[::-1]})
    return {"one block": block, "scoring_id only": reversed_ids}


def platform_check(c, payload, result_df):
    """The platform's base: a copy of the rows holding every column of the
    constraint, the kind's `_check_violations` on it, then 0/1 integers."""
    payload_df = payload.dropna(subset=c.columns)
    if c.id not in result_df.columns:
        result_df[c.id] = 0
    info = c._check_violations(payload_df, result_df) if len(payload_df) else {}
    result_df[c.id] = result_df[c.id].astype("int64")
    return info


@pytest.mark.parametrize("make", [p[1] for p in PAYLOADS], ids=[p[0] for p in PAYLOADS])
def test_both_roads_leave_the_same_flags(make):
    payload = make()
    kept = payload.copy()
    checks = constraints()
    ids = [c.id for c in checks]
    for frame, standin_result in result_frames(payload, ids).items():
        platform_result = standin_result.copy()
        flagged = 0
        for _ in range(2):  # a second pass into the same frames changes nothing
            for c in checks:
                standin_info = c.check_violations(payload, standin_result)
                platform_info = platform_check(c, payload, platform_result)
                assert standin_info == platform_info, (frame, c.id)
                flagged += bool(standin_info)
            pd.testing.assert_frame_equal(standin_result, platform_result, obj=frame)
        assert flagged == 2 * len(checks), frame  # every constraint flags some rows here
        assert (standin_result[ids] == 1).any().all() and (standin_result[ids] == 0).any().all()
    pd.testing.assert_frame_equal(payload, kept)


# A scoring id of pyarrow's lists or structs is several values a row: every
# kind refuses it naming the argument, its column and the constraint, writes
# nothing, and the cast it gives (run on both frames) flags the rows.
NESTED_IDS = {
    "list<int64>": lambda ids: pd.Series([[int(i), int(i) + 1] for i in ids],
                                         dtype=pd.ArrowDtype(pa.list_(pa.int64()))),
    "struct": lambda ids: pd.Series([{"shop": int(i) % 7, "n": int(i)} for i in ids],
                                    dtype=pd.ArrowDtype(pa.struct([("shop", pa.int64()),
                                                                   ("n", pa.int64())]))),
}


@pytest.mark.parametrize("form", list(NESTED_IDS))
def test_a_scoring_id_of_lists_or_structs_is_refused_with_a_cast_that_works(form):
    payload = payload_of(13, FORMS["float64"])
    expected = {}
    for c in constraints():
        result = pd.DataFrame({"scoring_id": payload["scoring_id"].to_numpy(), c.id: 0})
        c.check_violations(payload, result)
        expected[c.id] = result[c.id].tolist()
        assert sum(expected[c.id]) > 0
    nested = payload.assign(scoring_id=NESTED_IDS[form](payload["scoring_id"]))
    for c in constraints():
        for which in ("payload", "result_df"):
            given = {"payload": payload, "result_df": nested}[which]
            result = pd.DataFrame({"scoring_id": given["scoring_id"], c.id: 0})
            checked = nested if which == "payload" else payload
            with pytest.raises(TypeError) as info:
                c.check_violations(checked, result)
            message = str(info.value)
            assert message.startswith("constraint {!r} has violating rows, but {}'s 'scoring_id' ("
                                      .format(c.id, which)), message
            assert "holds {}".format("lists" if form.startswith("list") else "dicts") in message
            assert result[c.id].tolist() == [0] * len(payload)
        cast = message.split("alike: ", 1)[1]
        frames = {"payload": nested.copy(), "result_df": pd.DataFrame({"scoring_id": nested["scoring_id"]})}
        for frame in frames.values():
            exec(cast, {"frame": frame, "pandas": pd})
        result = frames["result_df"].assign(**{c.id: 0})
        c.check_violations(frames["payload"], result)
        assert result[c.id].tolist() == expected[c.id]


# Result columns of pandas' nullable types and pyarrow's: the flagged rows
# get 1 (True in a column of bools), every other row keeps its value, a
# missing one included, and the column its dtype; a column that takes no 1
# is refused naming the constraint, before any flag is written.
RESULT_FORMS = {
    "boolean": lambda v: pd.array([None if x is None else bool(x) for x in v], dtype="boolean"),
    "bool[pyarrow]": lambda v: pd.arrays.ArrowExtensionArray(
        pa.array([None if x is None else bool(x) for x in v], type=pa.bool_())),
    "Int64": lambda v: pd.array(v, dtype="Int64"),
    "int64[pyarrow]": lambda v: pd.arrays.ArrowExtensionArray(pa.array(v, type=pa.int64())),
    "uint8[pyarrow]": lambda v: pd.arrays.ArrowExtensionArray(pa.array(v, type=pa.uint8())),
    "double[pyarrow]": lambda v: pd.arrays.ArrowExtensionArray(pa.array(v, type=pa.float64())),
}


@pytest.mark.parametrize("form", list(RESULT_FORMS))
def test_nullable_result_columns_take_the_flags(form):
    payload = payload_of(13, FORMS["float64"])
    ids = payload["scoring_id"].to_numpy()
    before = [None if k % 5 == 0 else 0 for k in range(ROWS)]  # every fifth row missing
    for c in constraints():
        plain = pd.DataFrame({"scoring_id": ids, c.id: np.zeros(ROWS, dtype=np.int64)})
        c._check_violations(payload, plain)
        flagged = plain[c.id].to_numpy() == 1
        assert flagged.any() and (~flagged).any()
        for _ in range(2):  # a second check of the same rows changes nothing further
            result = pd.DataFrame({"scoring_id": ids, c.id: RESULT_FORMS[form](before)})
            dtype = result[c.id].dtype
            c._check_violations(payload, result)
            assert result[c.id].dtype == dtype, c.id
            held = result[c.id].astype(object).where(result[c.id].notna(), None).tolist()
            assert held == [1 if f else b for f, b in zip(flagged, before)], c.id
        # Through the stand-ins' base: int64 0/1, a missing value as 0.
        base = plain.assign(**{c.id: 0})
        c.check_violations(payload, base)
        result = pd.DataFrame({"scoring_id": ids, c.id: RESULT_FORMS[form](before)})
        c.check_violations(payload, result)
        assert result[c.id].dtype == np.int64 and result[c.id].tolist() == base[c.id].tolist()


@pytest.mark.parametrize("column", [
    pd.array(["n"] * ROWS, dtype="string"),
    pd.arrays.ArrowExtensionArray(pa.array(["n"] * ROWS)),
    pd.Categorical(["n"] * ROWS),
], ids=["string", "string[pyarrow]", "category"])
def test_a_result_column_that_takes_no_flag_is_refused_naming_the_constraint(column):
    payload = payload_of(14, FORMS["float64"])
    for c in constraints():
        result = pd.DataFrame({"scoring_id": payload["scoring_id"].to_numpy(), c.id: column})
        kept = result.copy()
        with pytest.raises(TypeError, match=r"constraint '{}' cannot write its flags .* into "
                                            r"result_df's column '{}' of dtype ".format(c.id, c.id)):
            c._check_violations(payload, result)
        pd.testing.assert_frame_equal(result, kept)
