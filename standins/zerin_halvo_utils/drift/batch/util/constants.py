"""Batch drift constants (stand-in).

Choices made here:
- Enumeration values are readable snake_case names without whitespace; they
  are what the constraint JSON carries under "name", "kind" and "dtype".
- CATEGORY_PROPORTION_THRESHOLD is 0.1, the factor the one-pass learner uses
  for the same purpose, so that both learning roads agree.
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
    NUMERIC_RANGE_CONSTRAINT = "numeric_range_constraint"


CATEGORY_PROPORTION_THRESHOLD = 0.1
