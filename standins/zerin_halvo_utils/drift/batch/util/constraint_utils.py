"""Batch constraint utilities (stand-in).

Choices made here, each kept deliberately simple:
- Constraint ids are "<name value>_<12 hex digits>", the digits taken from a
  SHA-256 of the name and the column list. Equal (name, columns) always give
  the same id, so both learning roads agree, and distinct ones practically
  never collide. Ids hold only letters, digits and "_", safe as column names.
- A category's key is its text form, str() of the plain Python value:
  3 -> "3", 3.0 -> "3.0", 1e16 -> "1e+16", True -> "True", "a" -> "a".
  The violation checks compare payload values through the same text form.
- Tail labels for a fraction f are the percentile labels Spark's summary
  accepts: f=0.01 gives ("1%", "99%").
- Range buffer: a stored range [min, max] is widened by 5% of its width on
  both sides; a range of width 0 is widened by 5% of |min| (nothing if 0).
- Maximum histogram bins of a column: 50 times the column's modifier
  (max_ranges_modifier is a number, or a dict of numbers by column name whose
  missing entries count as 1.0), at least 2, and never more than the column's
  approximate distinct count (when that is at least 2).
- User overrides: a list of dicts
  {"columns": [names], "constraint_kind": "single_column"|"two_column",
   "learn_distribution_constraint": bool, "learn_range_constraint": bool};
  the first override whose kind and column list match decides, flags it omits
  default to True. Without a match both flags are True.
"""
import hashlib
import json
import math

import numpy as np

DEFAULT_MAX_BINS = 50
BUFFER_FRACTION = 0.05


def get_constraint_id(constraint_name, columns):
    digest = hashlib.sha256(
        json.dumps([constraint_name.value, list(columns)]).encode("utf-8")).hexdigest()
    return "{}_{}".format(constraint_name.value, digest[:12])


def get_primitive_value(value):
    if isinstance(value, np.generic):
        return value.item()
    return value


def get_processed_key(value):
    return str(get_primitive_value(value))


def get_tail_thresholds(tail_discard_threshold):
    def label(fraction):
        return "{:g}%".format(round(fraction * 100, 6))
    return label(tail_discard_threshold), label(1 - tail_discard_threshold)


def get_limits_with_buffer(min_value, max_value):
    width = max_value - min_value
    buffer = BUFFER_FRACTION * (width if width > 0 else abs(min_value))
    return min_value - buffer, max_value + buffer


def get_max_bins_for_column(column_name, approx_distinct_counts, max_ranges_modifier):
    if isinstance(max_ranges_modifier, dict):
        modifier = max_ranges_modifier.get(column_name, 1.0)
    else:
        modifier = max_ranges_modifier
    bins = max(2, int(math.ceil(DEFAULT_MAX_BINS * float(modifier))))
    distinct = (approx_distinct_counts or {}).get(column_name)
    if distinct is not None and distinct >= 2:
        bins = min(bins, int(distinct))
    return bins


def check_user_override(column_names, constraint_kind, user_overrides):
    columns = [column_names] if isinstance(column_names, str) else list(column_names)
    for override in user_overrides or []:
        if override.get("constraint_kind") == constraint_kind and \
                list(override.get("columns", [])) == columns:
            return (bool(override.get("learn_distribution_constraint", True)),
                    bool(override.get("learn_range_constraint", True)))
    return True, True
