"""DataColumn's numeric statistics and column JSON against a straightforward
Python version of the same steps, on many column summaries.

The Spark side of compute_stats (one grouped count per categorical column) is
Spark's own work and is not timed here.
"""
import math
import time

import numpy as np
import pandas as pd

from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.util.constants import ColumnType
from zerin_halvo_utils.drift.batch.util.constraint_utils import (get_primitive_value,
                                                                 get_tail_thresholds)


class Reference:
    """The numeric statistics and JSON steps written plainly in Python."""

    def __init__(self, name, summary, is_integer):
        self.name, self.summary, self.is_integer = name, summary, is_integer
        self.dtype = ColumnType.NUMERIC_CONTINUOUS
        self.sparse = self.skip_learning = self.is_tails_discarded = False
        self.splits, self.count, self.approx_count_distinct = [], 0, 0
        self.tail_thresholds = self.skip_learning_reason = None

    def set_numeric_stats(self, limit, tail):
        s = self.summary
        self.count = int(s["count"])
        self.min, self.max, self.mean, self.std = s["min"], s["max"], s["mean"], s["stddev"]
        self.percentiles = [s["25%"], s["50%"], s["75%"]]
        self.sparse = bool(s["25%"] == s["75%"])
        self.tail_thresholds = {k: get_primitive_value(s[k]) for k in get_tail_thresholds(tail)}
        if self.sparse:
            self.skip_learning = True
            self.skip_learning_reason = "Sparse data. 25th and 75th percentiles are same."
            return
        minimum, maximum = s["min"], s["max"]
        if not math.isfinite(s["bins"]):
            self.skip_learning = True
            return
        bins = math.ceil(s["bins"])
        if bins > limit:
            lo, hi = get_tail_thresholds(tail)
            minimum, maximum = s[lo], s[hi]
            bins = math.ceil((maximum - minimum) / s["bin_width"])
            if bins > limit:
                self.skip_learning = True
                self.skip_learning_reason = (
                    "Total bins[{}] are more than the specified limit[{}] even after discarding "
                    "off tails. ".format(bins, limit)
                    + "Please consider changing the tail_discard_threshold parameter.")
                return
            self.is_tails_discarded = True
        if self.is_integer:
            self.bin_width = math.ceil(s["bin_width"])
            v, self.splits = math.floor(minimum), []
            while v < maximum + self.bin_width:
                self.splits.append(v)
                v += self.bin_width
        else:
            self.splits = np.linspace(minimum, maximum, bins).tolist()
            self.bin_width = (maximum - minimum) / (bins - 1)
        if self.is_tails_discarded:
            if self.splits[0] != self.min:
                self.splits.insert(0, math.floor(self.min) if self.is_integer
                                   else get_primitive_value(self.min))
            if self.splits[-1] < self.max:
                self.splits.append(math.ceil(self.max) if self.is_integer
                                   else get_primitive_value(self.max))

    def to_json(self):
        p = get_primitive_value
        out = {"name": self.name, "dtype": self.dtype.value, "count": p(self.count),
               "approx_count_distinct": p(self.approx_count_distinct), "sparse": self.sparse,
               "skip_learning": self.skip_learning}
        if not self.skip_learning and self.dtype is ColumnType.NUMERIC_CONTINUOUS:
            out.update(min=p(self.min), max=p(self.max), mean=p(self.mean), std=p(self.std),
                       percentiles=[p(v) for v in self.percentiles])
            if not self.sparse:
                out["bin_width"] = p(self.bin_width)
            out["is_tails_discarded"] = self.is_tails_discarded
            out["tail_thresholds"] = self.tail_thresholds
        if self.skip_learning_reason is not None:
            out["skip_learning_reason"] = self.skip_learning_reason
        return out


def summaries(n, rng):
    """The learner's summary frame for n columns of varied shapes."""
    cols = {}
    for i in range(n):
        count = float(rng.integers(1000, 100000))
        lo = float(rng.integers(-1000, 0))
        q = np.sort(rng.uniform(lo, lo + 2000, 5))
        p1, p25, p50, p75, p99 = q
        if i % 10 == 0:
            p75 = p25  # sparse
        hi = p99 + float(rng.uniform(0, 3000))
        iqr = p75 - p25
        bin_width = 2 * iqr / count ** (1 / 3) / 3
        bins = (hi - lo) / bin_width if bin_width else math.inf
        cols["c{}".format(i)] = {"count": count, "mean": (lo + hi) / 2, "stddev": 1.0,
                                 "min": lo, "25%": p25, "50%": p50, "75%": p75, "max": hi,
                                 "1%": p1, "99%": p99, "width": hi - lo, "iqr": iqr,
                                 "bin_width": bin_width, "bins": bins, "expected": 0.0}
    return pd.DataFrame(cols).astype(float)


def run(make, frame, limit):
    out = []
    for i, name in enumerate(frame.columns):
        c = make(name, i % 3 == 0)
        c.summary = frame[name]
        c.set_numeric_stats(limit, 0.01)
        out.append((c.to_json(), c.splits))
    return out


def ours(name, is_integer):
    c = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    c.is_integer = is_integer
    return c


def reference(name, is_integer):
    return Reference(name, None, is_integer)


def timed(make, frame, limit, repeat=3):
    best = math.inf
    for _ in range(repeat):
        t = time.perf_counter()
        out = run(make, frame, limit)
        best = min(best, time.perf_counter() - t)
    return best, out


def main():
    frame = summaries(3000, np.random.default_rng(5))
    for limit in (50, 400):
        t_ours, a = timed(ours, frame, limit)
        t_ref, b = timed(reference, frame, limit)
        assert a == b
        label = "3000 column summaries, bin limit {}".format(limit)
        print("{:48s} ours {:8.4f} s   reference {:8.4f} s   ratio {:6.1f}x".format(
            label, t_ours, t_ref, t_ref / t_ours))


if __name__ == "__main__":
    main()
