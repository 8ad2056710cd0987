// Column types of a Spark data frame, as `DataFrame.dtypes` names them
// ("string", "boolean", "int", "bigint", "double", ...).
#pragma once

#include "pyclass.hpp"

namespace zh {

// dict(frame.dtypes): column name -> type name. A repeated column name keeps
// the type of its last occurrence.
py::dict column_types(const py::handle &frame);

// Whether a column of this type is categorical: string and boolean columns
// are indexed as categories and counted per value; every other type is
// numeric. A missing type (None) is not categorical.
bool is_categorical_type(const py::handle &type_name);

}  // namespace zh
