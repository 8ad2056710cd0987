#include "spark/columns.hpp"

#include "python/errors.hpp"
#include "python/text_forms.hpp"

#include <string>

namespace zh {

std::vector<std::pair<py::object, py::object>> column_type_pairs(const py::handle &frame,
                                                                 const char *arg_name) {
    std::vector<std::pair<py::object, py::object>> out;
    py::object dtypes = frame.attr("dtypes");
    for (py::handle pair : dtypes) {
        // Own the pair: the loop below runs Python code.
        py::object p = py::reinterpret_borrow<py::object>(pair);
        if (PyList_Check(p.ptr())) p = steal(PyList_AsTuple(p.ptr()));
        if (!PyTuple_Check(p.ptr()) || PyTuple_GET_SIZE(p.ptr()) != 2)
            raise(PyExc_TypeError, std::string("Argument '") + arg_name +
                                       "': its dtypes must be (column name, type name) pairs, "
                                       "not " + Py_TYPE(p.ptr())->tp_name + ".");
        out.emplace_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p.ptr(), 0)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p.ptr(), 1)));
    }
    return out;
}

py::dict column_types(const py::handle &frame, const char *arg_name) {
    py::dict types;
    for (auto &[name, type_name] : column_type_pairs(frame, arg_name)) types[name] = type_name;
    return types;
}

namespace {
// The type name as text, or false when it is not exactly a str.
bool type_text(const py::handle &type_name, std::string_view &out) {
    if (!PyUnicode_CheckExact(type_name.ptr())) return false;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(type_name.ptr(), &size);
    if (!data) {
        // A name without a UTF-8 form (a lone surrogate) names no Spark type.
        clear_expected(PyExc_UnicodeEncodeError);
        return false;
    }
    out = std::string_view(data, static_cast<size_t>(size));
    return true;
}
}  // namespace

bool is_categorical_type(const py::handle &type_name) {
    std::string_view t;
    return type_text(type_name, t) && (t == "string" || t == "boolean");
}

bool is_numeric_type(const py::handle &type_name) {
    std::string_view t;
    if (!type_text(type_name, t)) return false;
    return t == "tinyint" || t == "smallint" || t == "int" || t == "bigint" || t == "float" ||
           t == "double" || t.substr(0, 8) == "decimal(" || t == "decimal";
}

bool is_floating_type(const py::handle &type_name) {
    std::string_view t;
    return type_text(type_name, t) && (t == "float" || t == "double");
}

void require_numeric_column(const py::handle &type_name, const py::handle &column,
                            const char *arg_name, bool boolean_ok) {
    if (type_name.is_none() || is_numeric_type(type_name)) return;
    std::string_view t;
    if (boolean_ok && type_text(type_name, t) && t == "boolean") return;
    py::object message = py::str("Argument '{}': column {} is of type {}; a numeric column "
                                 "(int, bigint, float, double, decimal) is expected.")
                             .attr("format")(arg_name, message_repr(column), type_name);
    raise_text(PyExc_TypeError, message);
}

void require_column_name(const py::handle &name, const char *arg_name) {
    if (!PyUnicode_Check(name.ptr())) return;
    if (PyUnicode_AsUTF8AndSize(name.ptr(), nullptr)) return;
    clear_expected(PyExc_UnicodeEncodeError);
    py::object message = py::str("Argument '{}': the column name {} is not valid Unicode text "
                                 "(it holds a lone surrogate).")
                             .attr("format")(arg_name, message_repr(name));
    raise_text(PyExc_ValueError, message);
}

void require_column_names(const py::handle &names, const char *arg_name) {
    if (!PyList_Check(names.ptr())) return;
    for (py::handle name : py::reinterpret_borrow<py::object>(names)) require_column_name(name, arg_name);
}

std::vector<std::pair<py::object, int64_t>> grouped_value_counts(const py::handle &frame,
                                                                 const py::handle &column) {
    py::object rows = frame.attr("groupBy")(column)
                          .attr("count")()
                          .attr("select")(column, "count")
                          .attr("collect")();
    std::vector<std::pair<py::object, int64_t>> out;
    out.reserve(py::len(rows));
    for (auto row : rows) {
        // Rows are tuples: (value, count).
        py::object value = row[py::int_(0)];
        out.emplace_back(value, row[py::int_(1)].cast<int64_t>());
    }
    return out;
}

}  // namespace zh
