"""Online constraint manager (stand-in).

`DataConstraintMgr().learn_constraints(training_data, feature_columns,
categorical_columns, progress_bar, enable_two_col_learner=...,
categorical_unique_threshold=..., debug=..., user_overrides=...)` learns an
online `DataConstraintSet` from a pandas frame.

Choices made here:
- Column types: a feature listed in `categorical_columns`, or whose pandas
  type is boolean or not numeric (text, object, category), is CATEGORICAL;
  an integer column is NUMERIC_DISCRETE; any other numeric column is
  NUMERIC_CONTINUOUS. Every feature column goes into the
  set as an online `DataColumn` with its statistics (`compute_stats`).
- `categorical_unique_threshold`: a categorical column whose distinct
  non-missing values exceed that share of its non-missing rows (an id-like
  column), or that has no value at all, is skipped: no constraint uses it.
- Candidates, in this order: per feature (in the given order) the
  categorical distribution constraint of a categorical column, or the
  numeric range and numeric distribution constraints of a numeric one; then,
  when `enable_two_col_learner` is true, for each categorical source column
  and each numeric target column the categorical-numeric range and
  categorical-numeric distribution constraints, and for each pair of
  categorical columns (in feature order) the categorical-categorical
  distribution constraint.
- `user_overrides`: a list of dictionaries {"name": a ConstraintName value
  (absent or None: every name), "columns": list of column names, "learn":
  true or false}. An override applies to a candidate when the name matches
  and all the candidate's columns are among "columns"; the last applying
  override decides whether the candidate is learned. An override with
  "learn" true also brings back candidates that the skip rule or a disabled
  two-column learner left out. The list is only read; an entry that is not
  a dictionary is refused (TypeError naming its position) before any column
  is read.
- `progress_bar` shows a tqdm bar over the candidates when standard error
  is a terminal, and one plain line per candidate otherwise (a captured log
  then holds readable lines, not a bar redrawn with carriage returns);
  `debug` prints the column types, the skipped columns and each learned
  constraint id instead, and hides the progress.
- The result is the set when it holds at least one learned constraint, and
  None otherwise, so that its truth value tells whether there are
  constraints (a `DataConstraintSet` itself always tests true).
"""
import sys

from tqdm import tqdm

from zerin_halvo_utils import column_forms

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintName
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.lorvane import CategoricalNumericRangeConstraint
from service.core.constraints.mirrowen import CatCatDistributionConstraint
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.sallowmere import CategoricalDistributionConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint

SINGLE_CATEGORICAL = (CategoricalDistributionConstraint,)
SINGLE_NUMERIC = (NumericRangeConstraint, NumericDistributionConstraint)
CAT_NUM = (CategoricalNumericRangeConstraint, CategoricalNumericDistributionConstraint)
CAT_CAT = (CatCatDistributionConstraint,)


def _column_type(series, is_categorical):
    """Numbers by their dtype (the library's rule) are numeric; anything
    else, numbers held as objects or as a category included, categorical."""
    if is_categorical or column_forms.held(series) not in ("int64", "float64", "other numbers"):
        return ColumnType.CATEGORICAL
    if column_forms.whole_numbers(series):
        return ColumnType.NUMERIC_DISCRETE
    return ColumnType.NUMERIC_CONTINUOUS


def _override_decision(overrides, name, columns, default):
    decision = default
    for override in overrides or []:
        wanted = override.get("name")
        if wanted is not None and wanted != name.value:
            continue
        if all(c in (override.get("columns") or []) for c in columns):
            decision = bool(override.get("learn", True))
    return decision


class DataConstraintMgr:
    def __init__(self):
        pass

    def learn_constraints(self, training_data, feature_columns, categorical_columns=None,
                          progress_bar=True, enable_two_col_learner=True,
                          categorical_unique_threshold=0.8, debug=False, user_overrides=None):
        for k, override in enumerate(user_overrides or []):
            if not hasattr(override, "get"):
                raise TypeError('user_overrides item {} must be a dictionary {{"name", "columns", '
                                '"learn"}}; got {}'.format(k, type(override).__name__))
        categorical = set(categorical_columns or [])
        constraint_set = DataConstraintSet()

        columns, skipped = {}, set()
        for name in feature_columns:
            series = column_forms.plain_form(column_forms.written_form(training_data[name]))
            column = DataColumn(name, _column_type(series, name in categorical))
            column.compute_stats(series)
            constraint_set.add_cl(column)
            columns[name] = column
            if column.dtype is ColumnType.CATEGORICAL:
                rows = column.count - column.null_count
                if rows == 0 or column.distinct_count > categorical_unique_threshold * rows:
                    skipped.add(name)
            if debug:
                print("column {}: {}{}".format(name, column.dtype.value,
                                               " (skipped)" if name in skipped else ""))

        cats = [n for n in feature_columns if columns[n].dtype is ColumnType.CATEGORICAL]
        nums = [n for n in feature_columns if columns[n].dtype is not ColumnType.CATEGORICAL]

        # (class, column names, learned unless an override says otherwise)
        candidates = []
        for name in feature_columns:
            kinds = SINGLE_CATEGORICAL if name in cats else SINGLE_NUMERIC
            candidates += [(k, [name], name not in skipped) for k in kinds]
        for source in cats:
            for target in nums:
                candidates += [(k, [source, target], enable_two_col_learner and source not in skipped)
                               for k in CAT_NUM]
        for i, source in enumerate(cats):
            for target in cats[i + 1:]:
                usable = source not in skipped and target not in skipped
                candidates += [(k, [source, target], enable_two_col_learner and usable)
                               for k in CAT_CAT]

        chosen = []
        for cls, names, default in candidates:
            constraint = cls()
            if _override_decision(user_overrides, constraint.name, names, default):
                chosen.append((constraint, names))

        show = progress_bar and not debug
        interactive = show and getattr(sys.stderr, "isatty", lambda: False)()
        steps = tqdm(chosen, desc="Learning constraints", disable=not interactive)
        for step, (constraint, names) in enumerate(steps, start=1):
            if show and not interactive:
                print("Learning constraints: {}/{} {}".format(step, len(chosen), "/".join(names)),
                      file=sys.stderr, flush=True)
            constraint.learn_constraints(*[columns[n] for n in names], training_data)
            constraint_set.add_ctr(constraint)
            if debug and constraint.constraint_learned:
                print("learned {}".format(constraint.id))

        return constraint_set if len(constraint_set.constraints) > 0 else None
