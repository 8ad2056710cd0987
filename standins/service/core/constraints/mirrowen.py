"""Online categorical-categorical distribution constraint (stand-in).

Choices made here:
- learn_constraints(source_column, target_column, training_data) counts the
  combinations of the two columns' non-missing values; the rare ones, held
  by fewer than RARE_FRACTION (1%) of the counted rows, are stored as
  content {"source_column", "target_column", "rare_combinations":
  [[source value, target value, count], ...]}, values as
  util.stored_key stores them (dates and times as their text). The constraint is learned
  once some rows were counted, also when no combination is rare.
- No violation check: the constraint manager only learns, and the set only
  reads and writes the JSON. check_violations and _check_violations raise
  NotImplementedError saying that the platform's module of this name
  checks the kind and this stand-in does not.
"""
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.umberlade import (DataConstraint, learned_columns, not_checked_here,
                                                value_of)
from service.core.constraints.util import stored_key

RARE_FRACTION = 0.01


class CatCatDistributionConstraint(DataConstraint):
    def __init__(self):
        super().__init__(ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT,
                         ConstraintKind.TWO_COLUMN)

    def learn_constraints(self, source_column, target_column, training_data):
        source, target = source_column.name, target_column.name
        self.columns = [source, target]
        self.content["source_column"] = source
        self.content["target_column"] = target
        pairs = learned_columns(training_data, [source, target]).dropna()
        if len(pairs) == 0:
            return
        counts = pairs.groupby([source, target]).size()
        rare = counts[counts < RARE_FRACTION * len(pairs)]
        self.content["rare_combinations"] = [
            [stored_key(s), stored_key(t), int(n)]
            for (s, t), n in rare.items()]
        self.constraint_learned = True

    checked_on_platform_only = True

    def _check_violations(self, payload, result_df):
        raise not_checked_here(self)

    def to_json(self):
        return {"name": ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT.value, "id": self.id,
                "kind": value_of(self.kind), "columns": self.columns, "content": self.content}

    def from_json(self, json_obj):
        super().from_json(json_obj)
