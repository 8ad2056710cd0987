"""Online categorical-numeric range constraint (stand-in).

Choices made here:
- learn_constraints(source_column, target_column, training_data) computes,
  for every non-missing source value, the numeric ranges
  (util.get_numeric_ranges) of the target's non-missing values on its rows;
  content is {"source_column", "target_column", "ranges": [[source value,
  [range records]], ...]} (values as util.stored_key stores them:
  numbers keep their type through JSON text, dates and times are their text).
  The constraint is learned once one source value has a range. Whole
  targets that float64 would merge (from 2**53 on) are refused by the
  library's rule (column_forms.require_apart_as_float64).
- No violation check: the constraint manager only learns, and the set only
  reads and writes the JSON. check_violations and _check_violations raise
  NotImplementedError saying that the platform's module of this name
  checks the kind and this stand-in does not.
"""
from zerin_halvo_utils import column_forms

from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.umberlade import (DataConstraint, learned_columns, not_checked_here,
                                                value_of)
from service.core.constraints.util import get_numeric_ranges, stored_key


class CategoricalNumericRangeConstraint(DataConstraint):
    def __init__(self):
        super().__init__(ConstraintName.CAT_NUM_RANGE_CONSTRAINT, ConstraintKind.TWO_COLUMN)

    def learn_constraints(self, source_column, target_column, training_data):
        source, target = source_column.name, target_column.name
        self.columns = [source, target]
        self.content["source_column"] = source
        self.content["target_column"] = target
        rows = learned_columns(training_data, [source, target]).dropna()
        # The ranges are cut from the targets read as float64.
        column_forms.require_apart_as_float64(training_data[target].dropna())
        ranges = []
        for value, group in rows.groupby(source, sort=False):
            found = get_numeric_ranges(group[target])
            if found:
                ranges.append([stored_key(value), found])
        self.content["ranges"] = ranges
        if ranges:
            self.constraint_learned = True

    checked_on_platform_only = True

    def _check_violations(self, payload, result_df):
        raise not_checked_here(self)

    def to_json(self):
        return {"name": ConstraintName.CAT_NUM_RANGE_CONSTRAINT.value, "id": self.id,
                "kind": value_of(self.kind), "columns": self.columns, "content": self.content}

    def from_json(self, json_obj):
        super().from_json(json_obj)
