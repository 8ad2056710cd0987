/*
 * Reads column types from a frame's dtypes pairs and decides, from the type name alone, whether a
 * column is categorical.
 */
#include "spark_schema.hpp"

namespace zh {

py::dict column_types(const py::handle &frame) {
    py::dict types;
    for (auto pair : frame.attr("dtypes")) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(pair);
        types[p[0]] = p[1];
    }
    return types;
}

bool is_categorical_type(const py::handle &type_name) {
    return type_name.equal(py::str("string")) || type_name.equal(py::str("boolean"));
}

}  // namespace zh
