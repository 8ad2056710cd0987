"""Flags of the online numeric kinds whatever the order of the result frame's
scoring ids, and the native outside test of float columns however they are
stored: each compared with a plain reference row by row."""
import numpy as np
import pandas as pd
import pytest

from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.constraints.util import is_distribution_outlier, is_min_max_outlier

BIG = 2**63 - 1
N = 3000
rng = np.random.default_rng(53)


def distribution():
    c = NumericDistributionConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": {"name": "norm", "parameters": [0.0, 1.0],
                                              "p_value": 0.5, "lower": -1.0, "upper": 1.0}}})
    return c


def ranges(bounds):
    c = NumericRangeConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": lo, "max": hi} for lo, hi in bounds]}})
    return c


def shuffled(ids):
    ids = np.array(ids, dtype=np.int64)
    rng.shuffle(ids)
    return ids


# The result frame's ids: in order one apart (from 0, across 0, up to
# int64's last), in order with gaps, in order but one repeated, and out of
# order; each checked with few and with many violating rows.
RESULT_IDS = {
    "row numbers": np.arange(N),
    "one apart across zero": np.arange(-N // 2, N - N // 2),
    "one apart up to the last int64": np.arange(BIG - N + 1, BIG + 1, dtype=np.int64),
    "in order with gaps": np.cumsum(rng.integers(1, 5, N)) - 7,
    "in order, one repeated": np.r_[np.arange(N // 2), np.arange(N // 2 - 1, N - 1)],
    "descending": np.arange(N)[::-1].copy(),
    "shuffled": shuffled(np.arange(N)),
    "one apart, a row out of place": np.r_[np.arange(N - 2), N - 1, N - 2],
    "read with a stride": np.stack([np.arange(N), np.zeros(N, dtype=np.int64)], axis=1)[:, 0],
}


@pytest.mark.parametrize("order", list(RESULT_IDS))
@pytest.mark.parametrize("share", [0.002, 0.3])
def test_flags_go_to_every_result_row_of_a_violating_id_in_any_order(order, share):
    result_ids = RESULT_IDS[order]
    # The payload: the result's ids in another order, some not in the result,
    # some of the result's missing.
    payload_ids = np.r_[shuffled(result_ids[: N - 50]), result_ids[:20] - 10**12]
    x = np.where(rng.random(len(payload_ids)) < share, 5.0, 0.0)
    payload = pd.DataFrame({"x": x, "scoring_id": payload_ids})
    violating = set(payload_ids[x == 5.0].tolist())
    expected = [int(i in violating) for i in result_ids.tolist()]
    for c in (distribution(), ranges([(-1, 1)])):
        result = pd.DataFrame({"scoring_id": result_ids, "d": np.zeros(N, dtype=np.int64)})
        for _ in range(2):  # the same flags again, nothing kept from the first call
            c._check_violations(payload, result)
            assert result["d"].tolist() == expected
        assert result["scoring_id"].tolist() == result_ids.tolist()


def outside_all(v, bounds):
    return all(is_min_max_outlier(v, col_min=lo, col_max=hi) for lo, hi in bounds)


@pytest.mark.parametrize("stored", ["in one piece", "with a stride", "not aligned"])
@pytest.mark.parametrize("bounds", [[(-1.0, 1.0)], [(-3, -1), (-0.5, 0.5)],
                                    [(-3, -2), (-1, 0), (0.5, 1), (2, 2.5), (3, 4)]])
def test_the_native_outside_test_of_floats_however_stored(stored, bounds):
    # Every length up to a few groups of rows (the scan takes rows eight at a
    # time), NaN, infinities and the bounds themselves among the values.
    special = [np.nan, np.inf, -np.inf] + [b for pair in bounds for b in pair]
    for n in list(range(0, 20)) + [67, 1001]:
        values = rng.normal(0, 2, n)
        if n:
            values[rng.integers(0, n, n // 3 + 1)] = rng.choice(special, n // 3 + 1)
        if stored == "with a stride":
            x = np.stack([values, values + 1], axis=1)[:, 0]
        elif stored == "not aligned":
            raw = np.zeros(n * 8 + 1, dtype=np.uint8)
            x = np.frombuffer(raw[1:].data, dtype=np.float64)
            x[:] = values
        else:
            x = values
        payload = pd.DataFrame({"x": x, "scoring_id": np.arange(n)}, copy=False)
        for c, outside in ((ranges(bounds), lambda v: outside_all(v, bounds)),
                           (distribution(), lambda v: is_distribution_outlier(
                               v, distribution().content["distribution"]))):
            if isinstance(c, NumericDistributionConstraint) and len(bounds) > 1:
                continue
            result = pd.DataFrame({"scoring_id": np.arange(n), "d": np.zeros(n, dtype=np.int64)})
            c._check_violations(payload, result)
            assert result["d"].tolist() == [int(bool(outside(v))) for v in x.tolist()], (n, stored)


@pytest.mark.parametrize("order, violating, table", [
    ("row numbers", [3, 700, 2999], "in order"),
    ("one apart up to the last int64", [0, 2999], "in order"),
    ("in order with gaps", [5, 6, 2000], "in order"),
    ("in order with gaps", list(range(0, N, 4)), "bitmap"),  # too many to search for
    ("in order, one repeated", [5, 6, 2000], "bitmap"),
    ("shuffled", [5, 6, 2000], "bitmap"),
])
def test_the_table_that_finds_the_result_rows(native, order, violating, table):
    result_ids = RESULT_IDS[order]
    payload = pd.DataFrame({"scoring_id": result_ids[::-1].copy()})
    result = pd.DataFrame({"scoring_id": result_ids, "f": 0})
    assert native.violation_flags.flag(payload, violating, result, "f") == table
    flagged = set(payload["scoring_id"].to_numpy()[violating].tolist())
    assert result["f"].tolist() == [int(i in flagged) for i in result_ids.tolist()]
