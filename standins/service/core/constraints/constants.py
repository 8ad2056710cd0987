"""Online drift constants (stand-in).

Choices made here:
- The members that the batch tree also has carry the same values as the
  batch constants (zerin_halvo_utils.drift.batch.util.constants), because both
  trees write the same constraint JSON: "categorical", "single_column",
  "categorical_distribution_constraint", ... The online numeric range kind
  (ROSTABEL) uses the value of the batch NUMERIC_RANGE_CONSTRAINT member.
- Online-only members: ConstraintName.TIVERNON (numeric distribution) and
  ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT (categorical-numeric
  distribution), with readable snake_case values in the same style.
- CATEGORY_PROPORTION_THRESHOLD is the batch value, 0.1.
"""
from enum import Enum


class ColumnType(Enum):
    CATEGORICAL = "categorical"
    NUMERIC_DISCRETE = "numeric_discrete"
    NUMERIC_CONTINUOUS = "numeric_continuous"


class ConstraintKind(Enum):
    SINGLE_COLUMN = "single_column"
    TWO_COLUMN = "two_column"


class ConstraintName(Enum):
    SALLOWMERE = "categorical_distribution_constraint"
    CAT_NUM_RANGE_CONSTRAINT = "catnum_range_constraint"
    CAT_CAT_DISTRIBUTION_CONSTRAINT = "catcat_distribution_constraint"
    ROSTABEL = "numeric_range_constraint"
    TIVERNON = "numeric_distribution_constraint"
    CAT_NUM_DISTRIBUTION_CONSTRAINT = "catnum_distribution_constraint"


CATEGORY_PROPORTION_THRESHOLD = 0.1
