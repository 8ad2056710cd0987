// Pieces shared by the batch constraint kinds: their base class and
// constructor call, the constraint JSON envelope, and Spark column references
// that work for any column name.
#pragma once

#include "pyclass.hpp"

namespace zh {

// The batch DataConstraint class.
py::handle data_constraint_class();

// DataConstraint.__init__(self, ConstraintName.<name_member>,
// ConstraintKind.<kind_member>), by position.
void init_data_constraint(const py::object &self, const char *name_member,
                          const char *kind_member);

// DataConstraint.from_json(self, json_obj).
void base_from_json(const py::object &self, const py::handle &json_obj);

// The constraint JSON: a new dict {"name": name.value, "id": id,
// "kind": kind.value, "columns": columns, "content": content}; `columns` and
// the object's own `content` are not copied.
py::dict constraint_json(const py::object &self, const py::object &columns);

// pyspark.sql.functions.col for a column named exactly `name`: the name is
// quoted, so dots, blanks and backticks in it are taken literally.
py::object spark_col(const py::handle &name);

// Name of the row-count column of the kinds' Spark aggregations: private, so
// that a feature column named "count" (or any other name) cannot clash.
inline constexpr const char *kSparkCountAlias = "__zh_row_count__";

}  // namespace zh
