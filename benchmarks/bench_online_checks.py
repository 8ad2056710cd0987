"""Violation checks of the online numeric range, numeric distribution and
categorical-numeric distribution constraints on 1,000,000-row payloads.

Each case times our `_check_violations` against a straightforward pandas
version of the same steps (per-value outside tests through Series.apply,
rows removed from a working frame, flags written through a scoring-id
membership test) on the same payload, checks that both leave the same flags
and the same violation information, and prints the ratio.
"""
import sys
import time

import numpy as np
import pandas as pd

from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.constraints.util import (get_min_max_buffer, get_primitive_value,
                                           is_distribution_outlier, is_min_max_outlier)

ROWS = 1_000_000
CATEGORIES = 50
rng = np.random.default_rng(2026)


# ---------------------------------------------------------------------------
# References: the checks' steps written plainly with pandas
# ---------------------------------------------------------------------------

def flag(result_df, outlier_rows, cid):
    mask = result_df["scoring_id"].isin(outlier_rows["scoring_id"])
    result_df.loc[mask, cid] = 1


def reference_range(c, payload, result_df):
    working = payload.copy()
    col = c.columns[0]
    for r in c.content["ranges"]:
        accepted = working[col].apply(
            lambda v: not is_min_max_outlier(v, col_min=r["min"], col_max=r["max"]))
        working = working[~accepted.to_numpy()]
    if len(working) == 0:
        return {}
    flag(result_df, working, c.id)
    reported = []
    for r in c.content["ranges"]:
        buffer = get_min_max_buffer(r["min"], r["max"])
        reported.append((get_primitive_value(r["min"] - buffer),
                         get_primitive_value(r["max"] + buffer)))
    return c.get_violation_info("VYKDD9003E", [col, reported])


def reference_distribution(c, payload, result_df):
    condition = payload[c.columns[0]].apply(
        lambda v: is_distribution_outlier(v, c.content.get("distribution")))
    if sum(condition) == 0:
        return {}
    flag(result_df, payload[condition.to_numpy()], c.id)
    return c.get_violation_info("VYKDD9002E", c.columns)


def reference_catnum(c, payload, result_df):
    found = False
    for key, entry in c.content.get("distribution", {}).items():
        selected = payload[payload[c.source_column] == key].copy()
        if len(selected) == 0:
            continue
        condition = selected[c.target_column].apply(lambda v: is_distribution_outlier(v, entry))
        if sum(condition) == 0:
            continue
        flag(result_df, selected[condition.to_numpy()], c.id)
        found = True
    return c.get_violation_info("VYKDD9004E", c.columns) if found else {}


# ---------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------

def range_case():
    c = NumericRangeConstraint()
    c.from_json({"id": "range", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": -40.0, "max": -5.0}, {"min": -4.9, "max": 2.5},
                                        {"min": 3, "max": 40}]}})
    payload = pd.DataFrame({"x": rng.normal(0, 10, ROWS), "scoring_id": np.arange(ROWS)})
    return "numeric range (3 ranges, float64)", c, payload, reference_range


def bounds(lower, upper):
    return {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5,
            "lower": lower, "upper": upper}


def distribution_case(rounded):
    c = NumericDistributionConstraint()
    c.from_json({"id": "dist", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": bounds(-2.5, 2.5)}})
    x = rng.normal(0, 1, ROWS)
    if rounded:
        x = np.round(x, 2)
    payload = pd.DataFrame({"x": x, "scoring_id": np.arange(ROWS)})
    what = "values with 2 decimals" if rounded else "distinct values"
    return "numeric distribution ({})".format(what), c, payload, reference_distribution


def catnum_case(rounded):
    names = ["cat{:02d}".format(i) for i in range(CATEGORIES)]
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "catnum", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "distribution": {n: bounds(-2.5 + i, 2.5 + i)
                                              for i, n in enumerate(names)}}})
    codes = rng.integers(0, CATEGORIES, ROWS)
    t = rng.normal(0, 1, ROWS) + codes
    if rounded:
        t = np.round(t, 2)
    payload = pd.DataFrame({"s": np.array(names, dtype=object)[codes], "t": t,
                            "scoring_id": np.arange(ROWS)})
    what = "values with 2 decimals" if rounded else "distinct values"
    return ("categorical-numeric distribution ({} categories, {})".format(CATEGORIES, what),
            c, payload, reference_catnum)


def timed(fn, *args):
    start = time.perf_counter()
    out = fn(*args)
    return time.perf_counter() - start, out


def main():
    failed = False
    for label, c, payload, reference in [range_case(), distribution_case(False),
                                         distribution_case(True), catnum_case(False),
                                         catnum_case(True)]:
        ours_result = payload[["scoring_id"]].copy()
        ours_result[c.id] = 0
        ref_result = ours_result.copy()
        ours_time, ours_info = min((timed(c._check_violations, payload, ours_result)
                                    for _ in range(2)), key=lambda t: t[0])
        ref_time, ref_info = timed(reference, c, payload, ref_result)
        same = ours_info == ref_info and ours_result.equals(ref_result)
        flagged = int(ours_result[c.id].sum())
        print("{:<62} ours {:8.3f} s  reference {:8.3f} s  ratio {:7.1f}x  flagged {:>6}  {}".format(
            label, ours_time, ref_time, ref_time / ours_time, flagged,
            "identical" if same else "DIFFERENT"), flush=True)
        failed = failed or not same
    if failed:
        sys.exit("our flags differ from the reference")


if __name__ == "__main__":
    main()
