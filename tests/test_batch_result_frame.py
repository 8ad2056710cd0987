"""The batch kinds' template check writes each constraint's column of the
result frame as 0/1 once: a column of bools or integers where it lies, in
its own dtype (the other columns of its block are neither copied nor
changed), any other as a new int64 column."""
import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint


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


# (layout, the dtype each column ends in, whether the caller's array is written)
LAYOUTS = [("one int64 block", np.int64, True),
           ("one bool block", np.bool_, True),     # a frame of False built for the flags
           ("one int8 block", np.int8, True),
           ("one uint16 block", np.uint16, True),
           ("int64 and other blocks", np.int64, True),
           ("float columns", np.int64, False),     # not kept: replaced by int64
           ("one bool block, copy-on-write", np.bool_, False)]  # pandas writes a new column


@pytest.mark.parametrize("layout, dtype, in_place", LAYOUTS)
def test_each_check_leaves_its_column_in_its_dtype_written_once(layout, dtype, in_place):
    checks = kinds()
    ids = [c.id for c in checks]
    kept = np.float64 if layout == "float columns" else dtype
    values = np.array([BEFORE] * len(ids)).astype(kept).T.copy()
    flags = pd.DataFrame(values, columns=ids, copy=False)
    if layout == "int64 and other blocks":
        flags.insert(0, "note", ["n"] * len(PAYLOAD))
    for _ in range(2):  # a second check into the same frame changes nothing
        with pd.option_context("mode.copy_on_write", "copy-on-write" in layout):
            for c in checks:
                c.check_violations(PAYLOAD, flags)
        assert {i: flags[i].astype(int).tolist() for i in ids} == AFTER
        assert (flags.dtypes[ids] == dtype).all()
    # Written where the frame keeps the columns: the caller's array holds the flags.
    assert (values.T.astype(int).tolist() == [AFTER[i] for i in ids]) == in_place
    if in_place:
        assert all(np.shares_memory(flags[i].to_numpy(), values) for i in ids)


def test_a_python_kind_keeps_a_bool_or_integer_column_in_its_dtype():
    # A kind written in Python sets values through pandas: a column of bools
    # or integers it leaves so keeps its dtype; one it turns into another
    # dtype (bools into an int8 column) ends as int64, as any other column.
    from zerin_halvo_utils.drift.batch.constraints.umberlade import DataConstraint

    class Unseen(DataConstraint):
        def _check_violations(self, payload, result_df):
            unseen = ~payload["s"].isin(["a", "b"])
            result_df[self.id] = unseen.reindex(result_df.index, fill_value=True)

    c = Unseen()
    c.id, c.columns = "py", ["s"]
    for dtype, after in [(np.bool_, np.bool_), (np.int8, np.int64), (np.float64, np.int64)]:
        flags = pd.DataFrame({"py": np.zeros(len(PAYLOAD), dtype=dtype)})
        c.check_violations(PAYLOAD, flags)
        assert flags["py"].dtype == after and flags["py"].astype(int).tolist() == [0, 0, 0, 1, 1, 0]


def test_an_int64_column_keeps_the_values_the_conversion_keeps():
    # The two-column kinds add their flags to what the column holds: a 2 of
    # the caller's stays 2 where no row of it violates, as the conversion of
    # the OR-ed column would leave it.
    c = kinds()[1]
    flags = pd.DataFrame({"range": np.array([2, 2, 0, 0, 0, 0], dtype=np.int64)})
    c.check_violations(PAYLOAD, flags)
    assert flags["range"].tolist() == [2, 1, 0, 0, 0, 0]
    # The categorical distribution creates its column where it is missing.
    d = kinds()[0]
    empty = pd.DataFrame(index=PAYLOAD.index)
    d.check_violations(PAYLOAD, empty)
    assert empty["dist"].tolist() == [0, 0, 0, 1, 1, 0] and empty["dist"].dtype == np.int64
