// Frame-level steps of the violation checks, done natively: dropping the
// rows that hold a null in given columns, and writing per-row flags of the
// checked payload rows into a column of the caller's result frame, rows
// matched by row label.
#pragma once

#include "pyclass.hpp"

#include <cstdint>

namespace zh {

// payload.dropna(subset=columns): a new frame without the rows that hold a
// null (pandas' isna) in any of `columns`; the other rows keep their labels
// and `payload` is not changed. When no row is dropped, the new frame shares
// the payload's data (a shallow copy). A name missing from the payload is a
// KeyError listing the missing names, as pandas raises it.
py::object drop_null_rows(const py::handle &payload, const py::handle &columns);

// Rows are matched by label the way pandas aligns a Series on the result's
// index: the payload's labels must be unique unless both indexes are equal
// (otherwise pandas' own error is raised).

// A new numpy bool array of n entries (not initialised) and its bytes.
py::array new_flags(py::ssize_t n);
inline uint8_t *flag_data(py::array &flags) { return static_cast<uint8_t *>(flags.mutable_data()); }

// result_df[label] = the flags of the payload rows (a numpy bool array from
// new_flags, one entry per payload row), matched by row label: a result row
// without a payload row gets `missing_value`; whatever the column held is
// discarded, and a missing column is created. When the rows are the same,
// the array itself becomes the column.
void replace_flags(const py::handle &result_df, const py::handle &label,
                   const py::handle &payload_index, py::array flags, bool missing_value);

// result_df[label] = result_df[label] OR the flags, matched by row label: a
// flagged row becomes true, every other row keeps its value (and the column
// its dtype where true fits in it). A missing column is pandas' KeyError.
void or_flags(const py::handle &result_df, const py::handle &label,
              const py::handle &payload_index, const uint8_t *flags);

}  // namespace zh
