"""Online categorical distribution constraint (stand-in).

Choices made here:
- learn_constraints(column, training_data) counts the column's non-missing
  training values; content is {"frequency_distribution": [[value, count],
  ...]} in descending order of count (values as util.stored_key
  stores them: numbers keep their type through JSON text, dates and times
  are their text). A column without values leaves it unlearned.
- No violation check: the constraint manager only learns, and the set only
  reads and writes the JSON. check_violations and _check_violations raise
  NotImplementedError saying that the platform's module of this name
  checks the kind and this stand-in does not.
"""
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.umberlade import (DataConstraint, learned_columns, not_checked_here,
                                                value_of)
from service.core.constraints.util import stored_key


class CategoricalDistributionConstraint(DataConstraint):
    def __init__(self):
        super().__init__(ConstraintName.SALLOWMERE, ConstraintKind.SINGLE_COLUMN)

    def learn_constraints(self, column, training_data):
        self.columns = [column.name]
        counts = learned_columns(training_data, [column.name])[column.name].dropna().value_counts()
        if counts.size == 0:
            return
        self.content["frequency_distribution"] = [
            [stored_key(k), int(v)] for k, v in counts.items()]
        self.constraint_learned = True

    checked_on_platform_only = True

    def _check_violations(self, payload, result_df):
        raise not_checked_here(self)

    def to_json(self):
        return {"name": ConstraintName.SALLOWMERE.value, "id": self.id,
                "kind": value_of(self.kind), "columns": self.columns, "content": self.content}

    def from_json(self, json_obj):
        super().from_json(json_obj)
