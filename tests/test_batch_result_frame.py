"""The batch kinds' template check leaves each constraint's column of the
result frame as int64 0/1 in every case: an int64 column where it lies (the
other columns of its block are neither copied nor changed), any other as a
new int64 column. The filtered payload a kind written in Python is handed is
a frame of its own."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.umberlade import DataConstraint


def kinds():
    d = CategoricalDistributionConstraint()
    d.from_json({"id": "dist", "kind": "single_column", "columns": ["s"],
                 "content": {"frequency_distribution": {"a": 3, "b": 2}}})
    r = CategoricalNumericRangeConstraint()
    r.from_json({"id": "range", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "ranges": {"a": [{"min": 0.0, "max": 10.0, "count": 3}]}}})
    c = CatCatDistributionConstraint()
    c.from_json({"id": "catcat", "kind": "two_column", "columns": ["s", "u"],
                 "content": {"source_column": "s", "target_column": "u",
                             "rare_combinations": [{"source_value": "b", "target_values": ["y"]}]}})
    return [d, r, c]


# s: a a b c None a; t: 5 50 1 1 1 NaN; u: x x y y x x
PAYLOAD = pd.DataFrame({"s": ["a", "a", "b", "c", None, "a"], "t": [5.0, 50.0, 1.0, 1.0, 1.0, np.nan],
                        "u": ["x", "x", "y", "y", "x", "x"]})
# The caller's flags before the check (row 5 already flagged for every id),
# then each column after it: the distribution replaces its column.
BEFORE = [0, 0, 0, 0, 0, 1]
AFTER = {"dist": [0, 0, 0, 1, 1, 0], "range": [0, 1, 0, 0, 0, 1], "catcat": [0, 0, 1, 0, 0, 1]}


# (layout, numpy dtype of the caller's block, whether the caller's array is written)
LAYOUTS = [("one int64 block", np.int64, True),
           ("int64 and other blocks", np.int64, True),
           ("one bool block", np.bool_, False),    # a frame of False built for the flags
           ("one int8 block", np.int8, False),
           ("one uint16 block", np.uint16, False),
           ("float columns", np.float64, False),
           ("one int64 block, copy-on-write", np.int64, False)]  # pandas writes a new column


@pytest.mark.parametrize("layout, dtype, in_place", LAYOUTS)
def test_each_check_leaves_its_column_as_int64_written_once(layout, dtype, in_place):
    checks = kinds()
    ids = [c.id for c in checks]
    values = np.array([BEFORE] * len(ids)).astype(dtype).T.copy()
    flags = pd.DataFrame(values, columns=ids, copy=False)
    if layout == "int64 and other blocks":
        flags.insert(0, "note", ["n"] * len(PAYLOAD))
    for _ in range(2):  # a second check into the same frame changes nothing
        with pd.option_context("mode.copy_on_write", "copy-on-write" in layout):
            for c in checks:
                c.check_violations(PAYLOAD, flags)
        assert {i: flags[i].tolist() for i in ids} == AFTER
        assert (flags.dtypes[ids] == np.int64).all()
    # Written where the frame keeps an int64 column: the caller's array holds
    # the flags; any other block is left as the caller built it.
    assert values.T.astype(int).tolist() == ([AFTER[i] for i in ids] if in_place else [BEFORE] * 3)
    if in_place:
        assert all(np.shares_memory(flags[i].to_numpy(), values) for i in ids)
    if layout == "int64 and other blocks":
        assert flags["note"].tolist() == ["n"] * len(PAYLOAD)


# pandas' nullable and pyarrow's columns: replaced by int64 0/1.
NULLABLE = {
    "boolean": lambda v: pd.array([bool(x) for x in v], dtype="boolean"),
    "bool[pyarrow]": lambda v: pd.arrays.ArrowExtensionArray(pa.array([bool(x) for x in v])),
    "Int64": lambda v: pd.array(v, dtype="Int64"),
    "int64[pyarrow]": lambda v: pd.arrays.ArrowExtensionArray(pa.array(v, type=pa.int64())),
}


@pytest.mark.parametrize("form", list(NULLABLE))
def test_nullable_result_columns_end_as_int64(form):
    checks = kinds()
    flags = pd.DataFrame({c.id: NULLABLE[form](BEFORE) for c in checks})
    for c in checks:
        c.check_violations(PAYLOAD, flags)
    assert {c.id: flags[c.id].tolist() for c in checks} == AFTER
    assert (flags.dtypes == np.int64).all()


def test_integers_keep_the_values_the_conversion_keeps():
    # The two-column kinds add their flags to what the column holds: a
    # caller's 2 (or -1) stays where no row of it violates, in an int64
    # column written in place as in an int8 one converted, and so it does
    # when no row is left to check.
    for c, expected in zip(kinds()[1:], ([2, 1, 0, 0, 0, 0], [2, -1, 1, 0, 0, 0])):
        for dtype in (np.int64, np.int8):
            flags = pd.DataFrame({c.id: np.array([2, -1, 0, 0, 0, 0], dtype=dtype)})
            c.check_violations(PAYLOAD, flags)
            assert flags[c.id].tolist() == expected and flags[c.id].dtype == np.int64
    c = kinds()[1]
    flags = pd.DataFrame({c.id: np.array([2, 0, 0, 0, 0, 1], dtype=np.int8)})
    with pytest.warns(UserWarning, match="holds no value"):
        c.check_violations(PAYLOAD.assign(s=None), flags)
    assert flags[c.id].tolist() == [2, 0, 0, 0, 0, 1] and flags[c.id].dtype == np.int64


def test_a_missing_value_fails_the_conversion_after_the_kind_wrote():
    # A NaN the two-column kind leaves in a row it does not flag: pandas'
    # refusal of the conversion, the column as the kind left it.
    c = kinds()[1]
    flags = pd.DataFrame({c.id: [np.nan, 0.0, 0.0, 0.0, 0.0, 0.0]})
    with pytest.raises(ValueError, match="non-finite|NA"):
        c.check_violations(PAYLOAD, flags)
    assert flags[c.id].tolist()[1:] == [1.0, 0.0, 0.0, 0.0, 0.0]


class Unseen(DataConstraint):
    """A kind written in Python: flags categories other than a and b."""

    def _check_violations(self, payload, result_df):
        unseen = ~payload["s"].isin(["a", "b"])
        result_df[self.id] = unseen.reindex(result_df.index, fill_value=True)


def test_a_python_kind_leaves_its_column_as_int64():
    c = Unseen()
    c.id, c.columns = "py", ["s"]
    for dtype in (np.bool_, np.int8, np.int64, np.float64):
        flags = pd.DataFrame({"py": np.zeros(len(PAYLOAD), dtype=dtype)})
        c.check_violations(PAYLOAD, flags)
        assert flags["py"].dtype == np.int64 and flags["py"].tolist() == [0, 0, 0, 1, 1, 0]


class Writer(DataConstraint):
    """A kind written in Python that writes into the payload it is handed."""

    def __init__(self, write):
        super().__init__()
        self.write = write
        self.handed = []

    def _check_violations(self, payload, result_df):
        self.handed.append(payload)
        self.write(payload)
        result_df[self.id] = False


WRITES = {
    "iloc": lambda frame: frame.iloc.__setitem__((0, 0), -99.0),
    "values": lambda frame: frame.values.__setitem__((slice(None), 0), -99.0),
}


@pytest.mark.parametrize("write", list(WRITES))
@pytest.mark.parametrize("nulls", [False, True], ids=["no row dropped", "rows dropped"])
def test_a_python_kind_writing_into_its_payload_leaves_the_callers(write, nulls):
    # One block of floats: a frame sharing it would pass every write on.
    payload = pd.DataFrame(np.arange(12.0).reshape(6, 2), columns=["x", "y"])
    if nulls:
        payload.loc[2, "y"] = np.nan
    kept = payload.copy()
    c = Writer(WRITES[write])
    c.id, c.columns = "w", ["y"]
    for _ in range(2):
        c.check_violations(payload, pd.DataFrame(index=payload.index))
    pd.testing.assert_frame_equal(payload, kept)
    for handed in c.handed:
        assert handed["x"].iloc[0] == -99.0  # the write reached the kind's own frame
        assert not np.shares_memory(handed.to_numpy(), payload.to_numpy())
    # The null filter itself hands back a new frame of its own.
    filtered = c._DataConstraint__preprocess(payload)
    assert not np.shares_memory(filtered["x"].to_numpy(), payload["x"].to_numpy())
    pd.testing.assert_frame_equal(filtered, kept.dropna(subset=["y"]))
