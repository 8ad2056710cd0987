"""Row conditions for Spark data-frame filters (stand-in).

The conditions are built as Spark Column expressions, never as SQL text, so
no caller value (column name, category, bound) is ever pasted into SQL.

Choices made here:
- Column names reach Spark through the stand-ins' one column helper
  (`standin_columns.spark_col`: backquoted, embedded backquotes doubled), so
  dots, blanks, backquotes and "*" in a name are taken literally instead of
  as struct access, syntax or every column.
- Values are handed to Spark as literals (`lit`), whatever their text.
- `get_cat_filter_query(column, operator, values)` supports the operators
  "==" (the row's value equals one of `values`) and "!=" (it equals none of
  them). Equality is null-safe: a value of None selects the rows where the
  column is null, and "!=" keeps null rows unless None is among `values`.
  Any other operator is a ValueError.
- `get_num_filter_query(column, ranges)` keeps the rows whose value lies in
  any of the ranges. A range is a list or tuple [low, high] whose bounds both
  belong to it (low <= value <= high); a bound of None leaves that side open.
  A plain number instead of a range selects the rows equal to it. Rows whose
  value is null never match.
- An empty `values` or `ranges` list gives a condition that keeps no row.
- pyspark is imported inside the functions, so importing this module does
  not need Spark.
"""

from zerin_halvo_utils.standin_columns import spark_col
from zerin_halvo_utils.standin_messages import shown


def _any_of(conditions):
    from pyspark.sql import functions as F

    result = None
    for condition in conditions:
        result = condition if result is None else (result | condition)
    return F.lit(False) if result is None else result


class SQLUtils:
    """Builders of row conditions for `DataFrame.filter`."""

    @classmethod
    def get_cat_filter_query(cls, column, operator, values):
        from pyspark.sql import functions as F

        col = spark_col(column)
        matches = _any_of(col.eqNullSafe(F.lit(value)) for value in values)
        if operator == "==":
            return matches
        if operator == "!=":
            return ~matches
        raise ValueError("Unsupported operator {} for a categorical filter.".format(shown(operator)))

    @classmethod
    def get_num_filter_query(cls, column, ranges):
        from pyspark.sql import functions as F

        col = spark_col(column)
        conditions = []
        for bounds in ranges:
            if isinstance(bounds, (list, tuple)):
                if len(bounds) != 2:
                    raise ValueError("A numeric range needs two bounds, got {}.".format(shown(bounds)))
                low, high = bounds
                condition = col.isNotNull()
                if low is not None:
                    condition = condition & (col >= F.lit(low))
                if high is not None:
                    condition = condition & (col <= F.lit(high))
            else:
                condition = col == F.lit(bounds)
            conditions.append(condition)
        return _any_of(conditions)
