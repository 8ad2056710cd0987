// Helpers that more than one file of the dtype reading uses (values/dtypes.cpp
// and its concerns: dtype_numbers, dtype_dates, dtype_texts, dtype_nested).
// Each is described where it is defined. Only those files include this one.
#pragma once

#include "values/dtypes.hpp"

#include <string>

namespace zh {

// values/dtypes.cpp
char dtype_kind(const py::handle &dtype);
bool is_numpy_dtype(const py::handle &dtype);
Held held_by_inference(const py::handle &values);

// values/dtype_numbers.cpp
bool whole_int64(const ColumnDtype &read, const py::object &column);

// values/dtype_dates.cpp
bool time_categories(const py::handle &dtype);
py::object keyed_datetime64(const py::object &column, Zones zones);

// values/dtype_texts.cpp
std::string text_cast(const std::string &source, const py::handle &column);

// values/dtype_nested.cpp
py::object keyed_objects(const py::object &column, Zones zones);

}  // namespace zh
