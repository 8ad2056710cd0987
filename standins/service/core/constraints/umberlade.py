"""Online constraint base (stand-in).

Choices made here:
- DataConstraint(name, kind) keeps `name` and `kind`, starts `columns` as an
  empty list, `content` as a new empty dictionary and `constraint_learned`
  as False.
- `id` is derived from `name` and `columns` (util.get_constraint_id) every
  time it is read, so a kind has its id right after learning without setting
  it; an id assigned explicitly (from_json does) is kept instead.
- from_json fills `id`, `kind` (rebuilt from its value; None when the
  document has no "kind" or null under it), `columns` and `content` from
  the constraint JSON, storing the caller's objects, and marks the
  constraint learned. `name` stays the kind's own. The kinds' to_json
  writes "kind" back as read (value_of).
- check_violations(payload, result_df), the template the constraint manager
  and the runtime call: it refuses a payload without one of the constraint's
  columns (a KeyError naming them), drops the payload rows that miss a value in one of
  the constraint's columns, creates the result column with 0 when it is
  missing, calls the kind's _check_violations when rows remain, turns the
  column into 0/1 integers and returns the kind's violation information.
  Only the constraint's own columns are tested for missing values; when no
  row misses one the kind gets the payload itself (the kinds never change
  it), otherwise a frame of the kept rows holding only the constraint's
  columns and "scoring_id", so that no check copies the whole payload. A
  kind that provides `_check_present_rows(payload, result_df)` (the
  compiled numeric range, numeric distribution and categorical-numeric
  distribution) is handed the payload
  itself instead: it leaves out the rows missing a value (pandas' isna) as
  it checks, copying no row, and returns its violation information, or
  None when no row holds a value.
- get_violation_info(message_code, columns_info) returns
  {"message_code", "constraint_id", "constraint_name", "columns"}, the last
  being the kind's columns information as given.
- The result column, when missing, is added at the end of the frame as
  int64 zeros, by pandas itself (`result_df[id] = 0`): nothing of the frame
  is copied and nothing is kept once the frame is gone. What each way of
  giving the result frame costs, for a set of checks on one frame (240
  checks of 1,000,000 rows in `make bench`):
  - built in one block, a zero column for every constraint id at once (as
    the README shows): each check writes into its column where it lies;
    nothing is added to the frame.
  - holding only "scoring_id": each check adds its column, which pandas
    keeps as a block of its own. Past 100 such blocks pandas warns
    "DataFrame is highly fragmented" (a PerformanceWarning), as it would
    had the caller added the columns; the checks take about as long as on
    a frame built in one block. `result_df.copy()` gives a frame in one
    block again.
- A payload column of the constraint that holds no value at all (every row
  missing) is checked in no row: a ZerinHalvoWarning (zerin_halvo_utils.
  warnings) names the column and the constraint.
- learn_constraints, _check_violations and to_json raise NotImplementedError
  until a kind provides them. The stand-in kinds that learn but do not check
  (categorical distribution, categorical-numeric range and
  categorical-categorical distribution) set `checked_on_platform_only`:
  their check refuses a payload or result frame as any check does, then
  raises NotImplementedError saying so, before the result frame is touched.
"""
import warnings

import numpy as np
import pandas as pd

from service.core.constraints.util import get_constraint_id
from zerin_halvo_utils import column_forms
from zerin_halvo_utils.standin_messages import shown
from zerin_halvo_utils.warnings import ZerinHalvoWarning


def _require_frames(payload, result_df):
    """Refuses a payload or result frame that is not a pandas DataFrame,
    naming the argument and the type's module (a Spark frame is also a
    "DataFrame")."""
    for name, frame in (("payload", payload), ("result_df", result_df)):
        if isinstance(frame, pd.DataFrame):
            continue
        kind = type(frame)
        hint = ""
        if kind.__module__.startswith("pyspark.sql"):
            hint = " (a Spark frame: its .toPandas() collects its rows into a pandas DataFrame)"
        raise TypeError("{} must be a pandas DataFrame, not {}.{}{}".format(
            name, kind.__module__, kind.__name__, hint))


def _require_columns(constraint, payload):
    """Refuses a payload without one of the constraint's columns, naming each
    missing one and the column the caller likely meant."""
    present = list(payload.columns)
    missing = []
    for name in dict.fromkeys(constraint.columns or []):
        if name in present:
            continue
        missing.append(shown(name) + column_forms.close_name_hint(name, present))
    if missing:
        raise KeyError("constraint {} names columns that are not in the payload: {}".format(
            shown(constraint.id), ", ".join(missing)))


def _present_rows_check(constraint):
    """The kind's own check of the rows holding its values, where the class
    whose `_check_violations` runs gives one; a subclass (or an instance) that
    replaces `_check_violations` gets the filtered rows, as any kind written
    in Python does, so its check is never bypassed."""
    if "_check_violations" in getattr(constraint, "__dict__", {}):
        return None
    for klass in type(constraint).__mro__:
        if "_check_violations" in vars(klass):
            if "_check_present_rows" in vars(klass):
                return constraint._check_present_rows
            return None
    return None


def _rows_with_values(payload, columns):
    """The payload rows that miss no value in `columns`: the payload itself
    when none misses one, else a new frame of the kept rows with only these
    columns and "scoring_id"."""
    missing = None
    for name in dict.fromkeys(columns):
        null = np.asarray(payload[name].isna())
        if null.ndim != 1:  # a name shared by several columns
            null = null.any(axis=1)
        if null.any():
            missing = null if missing is None else missing | null
    if missing is None:
        return payload
    kept = list(dict.fromkeys(list(columns) + (["scoring_id"] if "scoring_id" in payload.columns else [])))
    values = {name: payload[name] for name in kept}
    if any(v.ndim != 1 for v in values.values()):  # names shared by several columns
        return payload[kept][~missing]
    # Only these columns are copied, each once.
    keep = ~missing
    return pd.DataFrame({name: v.to_numpy()[keep] for name, v in values.items()},
                        index=payload.index[keep], copy=False)


def _add_zero_column(frame, label):
    """frame[label] = 0: an int64 column of zeros at the end of the frame,
    added by pandas (which warns as it always does of a frame holding many
    blocks)."""
    frame[label] = 0


def _leave_as_int64(frame, label):
    """frame[label] as 0/1 integers (int64), a missing value as 0, whatever
    the column held: numpy's bools and integers, floats, objects, pandas'
    nullable types or pyarrow's (whose own fillna(0) refuses a 0 in a column
    of bools)."""
    flags = frame[label]
    if flags.dtype == np.int64:
        return
    if isinstance(flags.dtype, np.dtype) and flags.dtype.kind in "biu":
        frame[label] = flags.astype("int64")
        return
    frame[label] = flags.astype(object).where(flags.notna().to_numpy(), 0).astype("int64")


def _warn_empty_columns(constraint, payload, columns):
    """A ZerinHalvoWarning for each of `columns` that holds no value in any
    payload row, attributed to the line that called check_violations."""
    for name in dict.fromkeys(columns):
        if payload[name].notna().to_numpy().any():
            continue
        warnings.warn("payload column {} holds no value in any of its {} rows: constraint {} "
                      "checked none of them; give the column its values (or leave the "
                      "constraint out of this check)".format(shown(name), len(payload), shown(constraint.id)),
                      ZerinHalvoWarning, stacklevel=3)


def learned_columns(training_data, names):
    """The training columns `names` as a frame of the values a kind learns,
    each read by the library's rule (column_forms.written_form: a float32
    value as the number its shortest text spells), so that the keys learned
    meet every form of the same values."""
    frame = training_data[list(dict.fromkeys(names))]
    copied = False
    for name in frame.columns:
        column = frame[name]
        written = column_forms.written_form(column)
        if written is column:
            continue
        if not copied:
            frame, copied = frame.copy(), True
        frame[name] = written.to_numpy()
    return frame


def value_of(member):
    """An enumeration member's value for the constraint JSON; None (a
    document read without "kind", or with null under it) is written back as
    read."""
    return None if member is None else member.value


def not_checked_here(constraint):
    """The NotImplementedError of a stand-in kind that does not check."""
    module = type(constraint).__module__
    name = constraint.name.value if constraint.name is not None else type(constraint).__name__
    return NotImplementedError(
        "{} constraints are checked by the platform's module {}; this stand-in of it (installed "
        "with the zerin-halvo-standins distribution) learns them and reads and writes their JSON "
        "but does not check them, so payload rows go unchecked for this kind outside the "
        "platform".format(name, module))


class DataConstraint:
    def __init__(self, name=None, kind=None):
        self.name = name
        self.kind = kind
        self.columns = []
        self.content = {}
        self.constraint_learned = False

    @property
    def id(self):
        explicit = self.__dict__.get("_id")
        if explicit is not None:
            return explicit
        if self.name is None:
            return None
        return get_constraint_id(self.name, self.columns or [])

    @id.setter
    def id(self, value):
        self.__dict__["_id"] = value

    def learn_constraints(self, *args, **kwargs):
        raise NotImplementedError

    def _check_violations(self, payload, result_df):
        raise NotImplementedError

    def check_violations(self, payload, result_df):
        """Flag the payload rows that violate the constraint.

        Sets the column of `result_df` named by `id` to 1 on the rows whose
        "scoring_id" is among those of the violating payload rows, creating
        it with 0 where it is missing, and leaves it as int64 0/1. The
        payload rows missing a value in one of the constraint's columns are
        left out; the kind's check runs on the others.

        Parameters
        ----------
        payload : pandas.DataFrame
            The rows to check, with the constraint's columns and
            "scoring_id"; not changed.
        result_df : pandas.DataFrame
            The result frame, with "scoring_id"; changed in place.

        Returns
        -------
        dict
            The kind's violation information; empty when no row holds a
            value in each of the constraint's columns.

        Raises
        ------
        TypeError
            If `payload` or `result_df` is not a pandas DataFrame.
        KeyError
            If `payload` lacks one of the constraint's columns (named with
            the close one it holds).
        NotImplementedError
            For the kinds these stand-ins learn but leave to the platform to
            check (categorical distribution, categorical-numeric range,
            categorical-categorical distribution), after the two refusals
            above and before `result_df` is touched.

        Notes
        -----
        A ZerinHalvoWarning names a payload column of the constraint that
        holds no value.
        """
        _require_frames(payload, result_df)
        _require_columns(self, payload)
        if getattr(self, "checked_on_platform_only", False):
            raise not_checked_here(self)
        # Added before the payload's rows are sorted out, as a caller adding
        # it before the check would: the frame's memory is the same.
        if self.id not in result_df.columns:
            _add_zero_column(result_df, self.id)
        check_present_rows = _present_rows_check(self)
        if check_present_rows is not None:
            # A compiled kind leaves out the rows missing a value itself.
            info = check_present_rows(payload, result_df)
            checked = info is not None
        else:
            payload_df = _rows_with_values(payload, list(self.columns))
            checked = len(payload_df) > 0
            info = self._check_violations(payload_df, result_df) if checked else None
        if not checked:
            info = {}
            if len(payload) > 0:
                _warn_empty_columns(self, payload, list(self.columns))
        _leave_as_int64(result_df, self.id)
        return info

    def get_violation_info(self, message_code, columns_info):
        return {
            "message_code": message_code,
            "constraint_id": self.id,
            "constraint_name": self.name.value if self.name is not None else None,
            "columns": columns_info,
        }

    def to_json(self):
        raise NotImplementedError

    def from_json(self, json_obj):
        from service.core.constraints.constants import ConstraintKind

        self.id = json_obj.get("id")
        kind = json_obj.get("kind")
        self.kind = ConstraintKind(kind) if kind is not None else None
        self.columns = json_obj.get("columns")
        self.content = json_obj.get("content")
        self.constraint_learned = True
