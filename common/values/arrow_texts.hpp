// Texts of a pyarrow-backed column read from pyarrow's buffers (offsets,
// data and validity bitmap; a dictionary's indices into its texts), without a
// Python object per row: each row becomes a code into the column's distinct
// texts, each of which is made a Python str once. The checks that match a
// column's values against stored keys match the distinct texts once and map
// the codes.
#pragma once

#include "python/errors.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace zh {

class ColumnView;

struct ArrowTexts {
    // One code per row, into `values` (a numpy int32 array).
    py::array codes;
    // A numpy object array: the distinct texts (str) in order of their first
    // reading, then, when some row misses a value, the object the column's
    // plain reading holds for a missing value.
    py::object values;
    // The code of the rows that miss a value; -1 when none does.
    int32_t missing_code = -1;
    // The rows coded missing are those pandas' null test finds: all of them
    // but rows naming a missing entry of their dictionary, which pandas
    // takes for values.
    bool missing_is_null = true;

    // What a reader derives from the codes alone, kept with them while the
    // texts are kept (the online categorical-numeric check's grouping of the
    // rows by source value), under the reader's own tag.
    mutable std::shared_ptr<void> derived;
    mutable const char *derived_tag = nullptr;

    py::ssize_t size() const { return codes.shape(0); }
    const int32_t *code_data() const { return static_cast<const int32_t *>(codes.data()); }
    // out[i] = 1 for each row coded missing (a row of others left as it is).
    void mark_missing(uint8_t *out) const;
    // out[i] = the answer `of_values` gave for the value of row i (of_values
    // fills one answer per element of `values`, read as a ColumnView).
    void map_codes(const std::function<void(const ColumnView &, int32_t *)> &of_values,
                   int32_t *out) const;
};

// A pandas Series (or array) of texts backed by pyarrow: pandas' ArrowDtype
// of string, large_string or a dictionary of either ("dictionary<values=
// string, ...>[pyarrow]", what a parquet category read with
// types_mapper=pd.ArrowDtype gives), or pandas' "string[pyarrow]".
bool is_arrow_text_column(const py::handle &column);

// The elements of pandas' string dtype whose values Python holds
// ("string[python]", the `string` of astype("string")): a numpy object
// array of str and pandas' NA, the very array pandas keeps (no copy); a null
// object for any other column.
py::object python_text_objects(const py::handle &column);

// The texts of such a column (nullptr for any other column): every chunk
// of its pyarrow data, slices read from their offset, offsets of 32 or 64
// bits and dictionary indices checked against the buffers they point into (a
// ValueError for any that lies outside). A missing value is the object the
// column's plain reading holds (None for texts, NaN for a dictionary, which
// pandas reads as a category, pandas' NA for its string dtype); so is a row
// naming a missing entry of a dictionary. The texts of a column are kept
// while its pandas array lives and its pyarrow buffers are the same (a few
// columns at a time): the next reading of the column finds them.
std::shared_ptr<const ArrowTexts> read_arrow_texts(const py::object &column);

}  // namespace zh
