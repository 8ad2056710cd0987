"""The batch kinds' template check writes each constraint's column of the
result frame as int64 0/1 once: into the column where it lies when the frame
holds it as int64 (the other columns of its block are neither copied nor
changed), as a new int64 column otherwise."""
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


@pytest.mark.parametrize("layout", ["one int64 block", "bool columns", "int64 and other blocks"])
def test_each_check_leaves_its_column_int64_written_once(layout):
    checks = kinds()
    ids = [c.id for c in checks]
    values = np.array([BEFORE] * len(ids), dtype=np.int64).T.copy()
    if layout == "one int64 block":
        flags = pd.DataFrame(values, columns=ids, copy=False)
    elif layout == "bool columns":
        flags = pd.DataFrame(values.astype(bool), columns=ids)
    else:
        flags = pd.DataFrame(values, columns=ids, copy=False)
        flags.insert(0, "note", ["n"] * len(PAYLOAD))
    for _ in range(2):  # a second check into the same frame changes nothing
        for c in checks:
            c.check_violations(PAYLOAD, flags)
        assert {i: flags[i].tolist() for i in ids} == AFTER
        assert (flags.dtypes[ids] == np.int64).all()
    if layout != "bool columns":
        # Written where the frame keeps the columns: the caller's array holds the flags.
        assert values.T.tolist() == [AFTER[i] for i in ids]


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
