"""Batch constraint set (stand-in).

The container that the batch learner fills: the columns of one training
frame (by name) and the constraints learned from it (by id), each in the
order of its first addition, plus the summary statistics and the learning
parameters that the learner assigns.

Choices made here:
- Like the online set, only learned constraints are kept: `add_ctr` ignores
  a constraint whose `constraint_learned` is false, without reading its id,
  so no unlearned constraint ever reaches a violation check.
- Adding under a key that is already present replaces the object and keeps
  the key's position.
- `summary_stats` and `user_inputs` start as None; the learner assigns them.
- JSON: {"version": "0.04", "columns": [column JSON...],
  "constraints": [constraint JSON...]}, each list in the set's order; the
  learning parameters are written under "user_inputs" when they are set.
  The summary frame is not written (it is a working table, not part of the
  model of the data).
- `from_json` takes the set's JSON as a tree of dictionaries: anything
  without a lookup by key (the JSON text, most likely) is refused, before
  anything changes, with the AttributeError that the lookup would give,
  naming the argument and, for a text, how to parse it.
- `from_json` rebuilds columns and the four batch kinds by the constraint's
  "name"; the kinds' modules are imported only then, so importing this
  module needs none of them.
"""
from collections import OrderedDict

VERSION = "0.04"


class DataConstraintSet:
    """Columns and learned constraints of one batch training frame."""

    def __init__(self):
        self.version = VERSION
        self.columns = OrderedDict()
        self.constraints = OrderedDict()
        self.summary_stats = None
        self.user_inputs = None

    def add_cl(self, cl):
        self.columns[cl.name] = cl

    def del_cl(self, name):
        del self.columns[name]

    def add_ctr(self, ct):
        if ct.constraint_learned:
            self.constraints[ct.id] = ct

    def del_ctr(self, id):
        del self.constraints[id]

    def single_column_constraints(self):
        from zerin_halvo_utils.drift.batch.util.constants import ConstraintKind
        return [c for c in self.constraints.values() if c.kind is ConstraintKind.SINGLE_COLUMN]

    def two_column_constraints(self):
        from zerin_halvo_utils.drift.batch.util.constants import ConstraintKind
        return [c for c in self.constraints.values() if c.kind is ConstraintKind.TWO_COLUMN]

    def to_json(self):
        out = {
            "version": self.version,
            "columns": [c.to_json() for c in self.columns.values()],
            "constraints": [c.to_json() for c in self.constraints.values()],
        }
        if self.user_inputs is not None:
            out["user_inputs"] = self.user_inputs
        return out

    def from_json(self, json_obj):
        from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
        from zerin_halvo_utils.drift.batch.util.constants import ColumnType

        if not hasattr(json_obj, "get"):
            hint = " (parse the text first: json.loads)" if isinstance(
                json_obj, (str, bytes, bytearray)) else ""
            raise AttributeError("json_obj must be the constraint set's JSON as a dictionary; "
                                 "got {}{}".format(type(json_obj).__name__, hint))
        self.version = json_obj.get("version", VERSION)
        self.columns = OrderedDict()
        self.constraints = OrderedDict()
        for cl_json in json_obj.get("columns", []):
            column = DataColumn(cl_json["name"], ColumnType(cl_json["dtype"]))
            column.from_json(cl_json)
            self.add_cl(column)
        kinds = _kinds_by_name()
        for ct_json in json_obj.get("constraints", []):
            constraint = kinds[ct_json["name"]]()
            constraint.from_json(ct_json)
            self.add_ctr(constraint)
        self.user_inputs = json_obj.get("user_inputs")


def _kinds_by_name():
    from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint

    kinds = {}
    for cls in (CategoricalDistributionConstraint, NumericRangeConstraint,
                CategoricalNumericRangeConstraint, CatCatDistributionConstraint):
        kinds[cls().name.value] = cls
    return kinds
