"""Online constraint utilities (stand-in).

Choices made here, each kept deliberately simple:
- Constraint ids are "<name value>_<12 hex digits>" from a SHA-256 of the
  name and the column list, as in the batch stand-in, so equal (name, columns)
  give equal ids in both trees.
- get_numeric_ranges: the sorted distinct values are cut into separate ranges
  wherever two neighbours lie more than a tenth of the whole span apart; each
  range record is {"min", "max", "count"} with plain Python numbers.
- Range buffer: 5% of a range's width on both sides; a range of width 0 is
  widened by 5% of |min| (nothing when that is 0).
- is_min_max_outlier: a value is inside when col_min <= value <= col_max
  (bounds included); a missing value (NaN/None) is never inside.
- remove_outliers: the interquartile rule on the 25th and 75th percentiles
  of the given percentile list (first and last element): values outside
  [q1 - 1.5 IQR, q3 + 1.5 IQR] go; without percentiles nothing goes.
- get_best_distribution fits the normal, exponential, uniform and gamma
  distributions of scipy.stats and keeps the one with the largest
  Kolmogorov-Smirnov p-value. The result is a JSON-ready dictionary
  {"name", "parameters", "p_value", "lower", "upper"} whose bounds are the
  fitted distribution's 0.05% and 99.95% quantiles, widened to include the
  cleaned training values. Fewer than two distinct values give the
  "constant" distribution whose bounds are that value; no value gives None.
- is_distribution_outlier: outside [lower, upper] (a missing value is
  outside); with no distribution nothing is an outlier. It only reads the
  two stored bounds, so it is cheap enough to run on every payload value.
- stored_key: the library's rule of the keys learned constraints store
  (service.core.constraints.entity.stored_key: numbers as Python numbers,
  dates and times as their text), which the stand-in kinds and columns
  apply to the category values they write; imported at the first call, as
  the library's set module imports this one.
"""
import hashlib
import json
import math

import numpy as np
import pandas as pd

BUFFER_FRACTION = 0.05
RANGE_GAP_FRACTION = 0.1
TAIL_PROBABILITY = 0.0005
CANDIDATE_DISTRIBUTIONS = ("norm", "expon", "uniform", "gamma")


def get_constraint_id(constraint_name, columns):
    digest = hashlib.sha256(
        json.dumps([constraint_name.value, list(columns)]).encode("utf-8")).hexdigest()
    return "{}_{}".format(constraint_name.value, digest[:12])


def get_primitive_value(value):
    if isinstance(value, np.generic):
        return value.item()
    return value


def stored_key(value):
    from service.core.constraints.entity import stored_key as library_rule
    return library_rule(value)


def get_numeric_ranges(values):
    data = np.sort(np.asarray(pd.Series(values).dropna(), dtype=float))
    if data.size == 0:
        return []
    span = data[-1] - data[0]
    cuts = np.flatnonzero(np.diff(data) > RANGE_GAP_FRACTION * span) + 1 if span > 0 else []
    ranges = []
    for part in np.split(data, cuts):
        ranges.append({"min": get_primitive_value(part[0]),
                       "max": get_primitive_value(part[-1]),
                       "count": int(part.size)})
    return ranges


def get_min_max_buffer(min_value, max_value):
    width = max_value - min_value
    return BUFFER_FRACTION * (width if width > 0 else abs(min_value))


def is_min_max_outlier(value, col_min=None, col_max=None):
    # NaN fails both comparisons, so it is outside as well.
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    return not (col_min <= value <= col_max)


def remove_outliers(values, percentiles):
    if percentiles is None or len(percentiles) == 0:
        return values
    q1, q3 = float(percentiles[0]), float(percentiles[-1])
    iqr = q3 - q1
    return values[(values >= q1 - 1.5 * iqr) & (values <= q3 + 1.5 * iqr)]


def get_best_distribution(values):
    from scipy import stats

    data = np.asarray(pd.Series(values).dropna(), dtype=float)
    if data.size == 0:
        return None
    lo, hi = float(data.min()), float(data.max())
    if np.unique(data).size < 2:
        return {"name": "constant", "parameters": [lo], "p_value": 1.0,
                "lower": lo, "upper": hi}
    best = None
    for name in CANDIDATE_DISTRIBUTIONS:
        dist = getattr(stats, name)
        try:
            params = dist.fit(data)
            p_value = float(stats.kstest(data, name, args=params).pvalue)
        except Exception:  # a family that cannot describe the data is left out
            continue
        if not math.isfinite(p_value):
            continue
        if best is None or p_value > best[2]:
            best = (name, params, p_value)
    if best is None:
        return None
    name, params, p_value = best
    frozen = getattr(stats, name)(*params)
    lower = min(float(frozen.ppf(TAIL_PROBABILITY)), lo)
    upper = max(float(frozen.ppf(1 - TAIL_PROBABILITY)), hi)
    return {"name": name, "parameters": [float(p) for p in params], "p_value": p_value,
            "lower": lower, "upper": upper}


def is_distribution_outlier(value, distribution):
    if distribution is None:
        return False
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    return not (distribution["lower"] <= value <= distribution["upper"])
