"""Batch numeric range constraint (stand-in).

`NumericRangeConstraint` records, for one numeric-continuous column, how many
training rows fell into each occupied bucket of the column's histogram:
content {"ranges": {lower bound of the bucket: row count}}. The one-pass
learner fills it directly; `learn_constraints` learns the same content on
Spark from the column's bucket column.

Choices made here, each kept deliberately simple:
- Learning reads the column's bucket column "{name}_buckets" from the training
  frame (the batch learner adds it before any constraint is learned); when the
  frame lacks it, the column is bucketed here with its `splits`. Columns are
  named by their quoted names (the stand-ins' one column helper,
  `standin_columns.spark_col`), so any name Spark allows is read. Rows without
  a bucket index, and rows in the extra bucket that keeps not-a-number values
  (index len(splits) - 1, no interval), are not counted. A column without
  `splits` (sparse or skipped) stays unlearned with empty ranges.
- Only the lower bounds are stored, so the check takes every occupied bucket
  as reaching up to its lower bound plus the bucket width, the smallest gap
  between two consecutive stored lower bounds (0 when only one bucket is
  stored). A payload value violates the constraint when it lies outside every
  such bucket widened by `get_limits_with_buffer` (a float32 or float16
  value lies inside where its written number or the double it widens to
  does, as the library reads it). Keys read back from JSON
  are texts; they are converted with float().
- A constraint without any range flags nothing.
- The check refuses, before it writes a flag, a payload column that the
  library's kinds refuse where they compare a column with numbers (texts,
  dates, durations, periods, complex numbers, intervals, lists, ...): the
  library's own refusal (`column_forms.require_compared_numbers`), a
  TypeError naming the column, what it holds and the cast, or that no cast
  keeps its values. Each payload row's flag goes to the result row of its label. A
  payload with repeated row labels is checked row by row when the result
  frame carries the same labels in the same order, and refused otherwise (a
  ValueError naming the first repeated label and the fix), as the compiled
  kinds do.
- A result frame labelled otherwise than the payload is taken as every kind
  takes it, by the base's check_violations before this check runs: one that
  shares no row label with the payload is refused (a KeyError), any other
  told (a ZerinHalvoWarning naming how many rows of each have no row of the
  other). Here the payload rows without a result row give no flag, and the
  result rows without a payload row keep theirs.
"""
from zerin_halvo_utils import column_forms
from zerin_halvo_utils.drift.batch.constraints.umberlade import DataConstraint
from zerin_halvo_utils.drift.batch.util.constants import ConstraintKind, ConstraintName
from zerin_halvo_utils.drift.batch.util.constraint_utils import get_limits_with_buffer
from zerin_halvo_utils.standin_columns import spark_col
from zerin_halvo_utils.standin_messages import shown


def _as_numbers(constraint, payload, name):
    """The payload column as floats, and for floats of another width (float32,
    float16) the doubles they widen to besides (None otherwise): such a
    float is inside where either number is, as the library's kinds read it.
    What the library's kinds refuse where they compare a column with numbers
    (texts, dates, durations, periods, what is no number) is refused here by
    the library's own rule, in its words and with its cast."""
    column_forms.require_compared_numbers("constraint {}".format(shown(constraint.id)),
                                          payload, name)
    column = payload[name]
    written = column_forms.written_form(column)
    widened = None if written is column else column_forms.plain_form(column).astype(float)
    return column_forms.plain_form(written).astype(float), widened


def _require_matchable_labels(constraint, payload, result_df):
    """Repeated payload row labels cannot be matched with result_df's rows by
    label, unless result_df carries the same labels in the same order (the
    flags then go by position): refused as the compiled kinds refuse them."""
    if payload.index.is_unique or payload.index.equals(result_df.index):
        return
    repeated = payload.index[payload.index.duplicated()]
    raise ValueError(
        "payload has repeated row labels ({} more than once, as after concatenating "
        "batches), so constraint {} cannot match its rows with the rows of result_df by "
        "label: give the payload unique labels with payload = payload.reset_index(drop=True), "
        "and build result_df on that index".format(shown(repeated[0]), shown(constraint.id)))


class NumericRangeConstraint(DataConstraint):

    def __init__(self):
        super().__init__(ConstraintName.NUMERIC_RANGE_CONSTRAINT, ConstraintKind.SINGLE_COLUMN)

    def learn_constraints(self, column, training_data):
        self.columns = [column.name]
        self.generate_id()
        self.content["ranges"] = {}
        splits = list(column.splits or [])
        if len(splits) < 2:
            return
        bucket_column = "{}_buckets".format(column.name)
        if bucket_column in training_data.columns:
            buckets = training_data.select(spark_col(bucket_column).alias("bucket"))
        else:
            # The column alone, under a name the Bucketizer can look up.
            from pyspark.ml.feature import Bucketizer
            values = training_data.select(spark_col(column.name).alias("value"))
            buckets = Bucketizer(splits=splits, inputCol="value", outputCol="bucket",
                                 handleInvalid="keep").transform(values)
        rows = buckets.groupBy("bucket").count().collect()
        counts = {}
        for row in rows:
            index = row["bucket"]
            if index is None or not 0 <= int(index) < len(splits) - 1:
                continue
            counts[int(index)] = counts.get(int(index), 0) + row["count"]
        self.content["ranges"] = {splits[i]: counts[i] for i in sorted(counts)}
        self.constraint_learned = True

    def __buckets(self):
        lowers = sorted(float(key) for key in (self.content or {}).get("ranges", {}))
        gaps = [b - a for a, b in zip(lowers, lowers[1:]) if b > a]
        width = min(gaps) if gaps else 0.0
        return [get_limits_with_buffer(low, low + width) for low in lowers]

    def _check_violations(self, payload, result_df):
        limits = self.__buckets()
        if not limits:
            return
        values, widened = _as_numbers(self, payload, self.columns[0])
        _require_matchable_labels(self, payload, result_df)
        inside = values.apply(lambda v: any(lo <= v <= hi for lo, hi in limits))
        if widened is not None:
            inside |= widened.apply(lambda v: any(lo <= v <= hi for lo, hi in limits))
        if payload.index.is_unique:
            # A payload row without a result row has no row to take its flag.
            held = payload.index.isin(result_df.index)
            result_df.loc[payload.index[held], self.id] = ~inside[held]
        else:  # the same labels in the same order: row by row
            result_df[self.id] = (~inside).to_numpy()

    def to_json(self):
        return {
            "name": self.name.value,
            "id": self.id,
            "kind": self.kind.value,
            "columns": self.columns,
            "content": self.content,
        }

    def from_json(self, json_obj):
        super().from_json(json_obj)
