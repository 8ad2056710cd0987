"""Online constraint base (stand-in).

Choices made here:
- DataConstraint(name, kind) keeps `name` and `kind`, starts `columns` as an
  empty list, `content` as a new empty dictionary and `constraint_learned`
  as False.
- `id` is derived from `name` and `columns` (util.get_constraint_id) every
  time it is read, so a kind has its id right after learning without setting
  it; an id assigned explicitly (from_json does) is kept instead.
- from_json fills `id`, `kind` (rebuilt from its value), `columns` and
  `content` from the constraint JSON, storing the caller's objects, and
  marks the constraint learned. `name` stays the kind's own.
- check_violations(payload, result_df), the template the constraint manager
  and the runtime call: it refuses a payload without one of the constraint's
  columns (a KeyError naming them), drops the payload rows that miss a value in one of
  the constraint's columns, creates the result column with 0 when it is
  missing, calls the kind's _check_violations when rows remain, turns the
  column into 0/1 integers and returns the kind's violation information.
  Only the constraint's own columns are tested for missing values; when no
  row misses one the kind gets the payload itself (the kinds never change
  it), otherwise a frame of the kept rows holding only the constraint's
  columns and "scoring_id", so that no check copies the whole payload.
- get_violation_info(message_code, columns_info) returns
  {"message_code", "constraint_id", "constraint_name", "columns"}, the last
  being the kind's columns information as given.
- The result column, when missing, is added at the end of the frame as
  int64 zeros. What each way of giving the result frame costs, for a set of
  checks on one frame (240 checks of 1,000,000 rows in `make bench`, both
  measured at about 0.85-1.0x the time of the same rules written directly
  in numpy, with the same peak memory):
  - built in one block, a zero column for every constraint id at once (as
    the README shows): each check writes into its column where it lies;
    nothing is added to the frame or copied.
  - holding only "scoring_id": each check adds its column. Pandas would
    keep one block per added column and warn "DataFrame is highly
    fragmented" past 100 (consolidating the frame whenever it reaches 100
    blocks copies all its columns each time: about 1.7-2.1x the time of
    the numpy rules, and over four times the peak memory). Here the added
    columns are rows of a few zeroed reserves (16 rows, then twice as many
    as the last, up to 1024), each held by one block that grows by a row
    per column: the frame gains a block per reserve, nothing of it is
    copied and pandas does not warn.
    For a large frame, a reserve's rows that no check wrote to take address
    space but no memory.
  A frame that already holds 100 blocks of its own (not of an extension
  type) is consolidated once before a column is added, so that pandas does
  not warn. The frame's other columns, values and dtypes stay as they were;
  frames that share blocks (a shallow copy, a slice of rows) never share an
  added column. Under pandas' copy-on-write, with multi-level column labels
  or without rows, pandas adds the column itself (a block each; the frame
  is consolidated when it holds 100).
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
import difflib
import functools
import threading
import warnings
import weakref

import numpy as np
import pandas as pd

from service.core.constraints.util import get_constraint_id
from zerin_halvo_utils.standin_messages import shown
from zerin_halvo_utils.warnings import ZerinHalvoWarning

# pandas warns once a frame holds more than 100 blocks that are not of an
# extension type; each column pandas itself adds is one block.
_MAX_BLOCKS = 100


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
    texts = [c for c in present if isinstance(c, str)]
    missing = []
    for name in dict.fromkeys(constraint.columns or []):
        if name in present:
            continue
        hint = ""
        if isinstance(name, str):
            same = [c for c in texts if c.casefold() == name.casefold()]
            close = same or difflib.get_close_matches(name, texts, 1)
            hint = " (did you mean {}?)".format(shown(close[0])) if close else ""
        missing.append(shown(name) + hint)
    if missing:
        raise KeyError("constraint {} names columns that are not in the payload: {}".format(
            shown(constraint.id), ", ".join(missing)))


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


def _plain_blocks(mgr):
    """How many of the manager's blocks pandas counts for its fragmentation
    warning (blocks of an extension type are not counted, nor merged)."""
    return sum(not getattr(block, "is_extension", False) for block in getattr(mgr, "blocks", ()))


class _Reserve:
    """A zeroed int64 array of `capacity` rows of one result frame's length,
    whose rows become the columns that checks add: rows [0, used) are taken.
    Rows nobody wrote to take address space but no memory."""
    __slots__ = ("array", "used")

    def __init__(self, array):
        self.array = array
        self.used = 0


# id of a reserve's array -> (weak reference to the array, the reserve), while
# the array lives. A row is taken under the lock, so that two frames sharing
# a block (a shallow copy) never take the same row.
_reserves = {}
_claim_lock = threading.Lock()
_FIRST_RESERVE = 16
_LAST_RESERVE = 1024


def _forget(reserves, key, _ref):
    reserves.pop(key, None)


def _new_reserve(rows, capacity):
    """A reserve of `capacity` rows (fewer when that much address space is
    refused), registered until its array is freed."""
    while True:
        try:
            array = np.zeros((capacity, rows), dtype=np.int64)
            break
        except MemoryError:
            if capacity == 1:
                raise
            capacity = max(1, capacity // 4)
    key = id(array)
    reserve = _Reserve(array)
    # The callback holds the dictionary itself: it may run while the
    # interpreter exits, after the module's names are cleared.
    forget = functools.partial(_forget, _reserves, key)
    _reserves[key] = (weakref.ref(array, forget), reserve)
    return reserve


def _reserve_of(block, rows):
    """(reserve, first row) when the block's values are consecutive rows of a
    live reserve of `rows` columns, else (None, 0)."""
    values = getattr(block, "values", None)
    base = getattr(values, "base", None)
    found = _reserves.get(id(base)) if base is not None else None
    if found is None or found[0]() is not base:
        return None, 0
    array = found[1].array
    # Rows of the reserve whole: a frame sliced by rows views a part of each.
    if (values.ndim != 2 or values.shape[1] != rows or array.shape[1] != rows
            or values.dtype != array.dtype or values.strides != array.strides):
        return None, 0
    offset = values.__array_interface__["data"][0] - array.__array_interface__["data"][0]
    first, rest = divmod(offset, array.strides[0])
    if rest or first < 0:
        return None, 0
    return found[1], first


def _fast_path_applies(frame, mgr):
    """Whether the frame is one this module can extend itself: a block
    manager as pandas 1.x keeps it, plain (not multi-level) column labels,
    at least one row and no copy-on-write (whose shared blocks must not be
    extended behind pandas' back)."""
    needed = ("blocks", "axes", "insert", "_rebuild_blknos_and_blklocs")
    if mgr is None or not all(hasattr(mgr, name) for name in needed):
        return False
    if isinstance(frame.columns, pd.MultiIndex) or len(frame.index) == 0:
        return False
    if getattr(mgr, "ndim", 2) != 2 or not hasattr(frame, "_clear_item_cache"):
        return False
    try:
        if pd.get_option("mode.copy_on_write"):
            return False
    except (KeyError, AttributeError):  # a pandas without the option
        pass
    return True


def _claim_row(mgr, rows):
    """(block, reserve, first row of the block) for a block of the manager
    that ends at its reserve's first free row, that row now taken; else None."""
    for block in mgr.blocks:
        reserve, first = _reserve_of(block, rows)
        if reserve is None:
            continue
        end = first + block.values.shape[0]
        with _claim_lock:
            if end == reserve.used < len(reserve.array):
                reserve.used = end + 1
                return block, reserve, first
    return None


def _next_capacity(mgr, rows):
    """Twice the rows of the largest reserve the frame's blocks use, within
    the bounds."""
    capacity = _FIRST_RESERVE
    for block in mgr.blocks:
        reserve = _reserve_of(block, rows)[0]
        if reserve is not None:
            capacity = max(capacity, min(2 * len(reserve.array), _LAST_RESERVE))
    return capacity


def _extend_block(mgr, label, block, reserve, first):
    """Replaces `block` (rows [first, end) of the reserve) by one holding
    rows [first, end + 1), the last one the new column `label` at the end of
    the frame: no value is copied and no block is added."""
    from pandas._libs.internals import BlockPlacement

    end = first + block.values.shape[0]
    locs = np.append(block.mgr_locs.as_array, len(mgr.items)).astype(np.intp)
    # Everything that may fail comes before the manager is changed.
    merged = block.make_block_same_class(reserve.array[first:end + 1],
                                         placement=BlockPlacement(locs))
    items = mgr.items.insert(len(mgr.items), label)
    blocks = tuple(merged if b is block else b for b in mgr.blocks)
    mgr.axes[0] = items
    mgr.blocks = blocks
    mgr._known_consolidated = False
    mgr._rebuild_blknos_and_blklocs()


def _add_zero_column(frame, label):
    """frame[label] = 0, as an int64 column at the end of the frame: the next
    row of the reserve whose block ends at its first free row, or the first
    row of a new reserve (see the module's docstring)."""
    mgr = getattr(frame, "_mgr", None)
    if not _fast_path_applies(frame, mgr):
        if _plain_blocks(mgr) >= _MAX_BLOCKS and hasattr(frame, "_consolidate_inplace"):
            frame._consolidate_inplace()
        frame[label] = 0
        return
    rows = len(frame.index)
    claimed = _claim_row(mgr, rows)
    if claimed is not None:
        _extend_block(mgr, label, *claimed)
    else:
        reserve = _new_reserve(rows, _next_capacity(mgr, rows))
        reserve.used = 1  # nobody else knows it yet
        if _plain_blocks(mgr) >= _MAX_BLOCKS:
            frame._consolidate_inplace()
            mgr = frame._mgr
        mgr.insert(len(mgr.items), label, reserve.array[0])
    frame._clear_item_cache()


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
        _require_frames(payload, result_df)
        _require_columns(self, payload)
        if getattr(self, "checked_on_platform_only", False):
            raise not_checked_here(self)
        payload_df = _rows_with_values(payload, list(self.columns))
        if len(payload_df) == 0 and len(payload) > 0:
            _warn_empty_columns(self, payload, list(self.columns))
        if self.id not in result_df.columns:
            _add_zero_column(result_df, self.id)
        info = {}
        if len(payload_df) > 0:
            info = self._check_violations(payload_df, result_df)
        flags = result_df[self.id]
        if flags.dtype != np.int64:
            result_df[self.id] = flags.fillna(0).astype("int64")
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
