"""Online column information (stand-in).

Choices made here:
- DataColumn(name, dtype) holds the name, the ColumnType member and the
  statistics below; compute_stats(series) fills them from a pandas series
  (the constraint manager calls it on each training column).
- value_counts is a pandas series of row counts indexed by the column's
  distinct non-missing values, most frequent first (pandas' value_counts).
- percentiles is the list of the 25th, 50th and 75th percentiles of the
  non-missing values of a numeric column, None for a categorical one.
- JSON: {"name", "dtype" (the ColumnType value), "count", "null_count",
  "distinct_count", "min", "max", "mean", "std", "percentiles",
  "value_counts"}; "value_counts" is a list of [value, count] pairs so that
  the values keep their own types through JSON text (written as
  util.stored_key stores keys: dates and times as their text), or None.
"""
import numpy as np
import pandas as pd

from service.core.constraints.constants import ColumnType
from service.core.constraints.util import get_primitive_value, stored_key


def _plain(value):
    value = get_primitive_value(value)
    if isinstance(value, float) and np.isnan(value):
        return None
    return value


class DataColumn:
    def __init__(self, name, dtype):
        self.name = name
        self.dtype = dtype
        self.count = 0
        self.null_count = 0
        self.distinct_count = 0
        self.min = None
        self.max = None
        self.mean = None
        self.std = None
        self.percentiles = None
        self.value_counts = None

    def compute_stats(self, series):
        values = series.dropna()
        self.count = int(series.size)
        self.null_count = int(series.size - values.size)
        self.value_counts = values.value_counts()
        self.distinct_count = int(self.value_counts.size)
        if self.dtype is not ColumnType.CATEGORICAL and values.size > 0:
            numbers = values.astype(float)
            self.min = _plain(values.min())
            self.max = _plain(values.max())
            self.mean = _plain(numbers.mean())
            self.std = _plain(numbers.std())
            self.percentiles = [float(p) for p in np.percentile(numbers, [25, 50, 75])]

    def to_json(self):
        value_counts = None
        if self.value_counts is not None:
            value_counts = [[stored_key(k), int(v)] for k, v in self.value_counts.items()]
        return {
            "name": self.name,
            "dtype": self.dtype.value if self.dtype is not None else None,
            "count": self.count,
            "null_count": self.null_count,
            "distinct_count": self.distinct_count,
            "min": self.min,
            "max": self.max,
            "mean": self.mean,
            "std": self.std,
            "percentiles": self.percentiles,
            "value_counts": value_counts,
        }

    def from_json(self, json_obj):
        self.name = json_obj.get("name")
        dtype = json_obj.get("dtype")
        self.dtype = ColumnType(dtype) if dtype is not None else None
        for key in ("count", "null_count", "distinct_count"):
            setattr(self, key, json_obj.get(key, 0))
        for key in ("min", "max", "mean", "std", "percentiles"):
            setattr(self, key, json_obj.get(key))
        pairs = json_obj.get("value_counts")
        if pairs is None:
            self.value_counts = None
        else:
            self.value_counts = pd.Series([c for _, c in pairs],
                                          index=[k for k, _ in pairs], dtype="int64")
