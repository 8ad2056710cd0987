// The argument rules of python/arguments.hpp: what a parameter
// accepts, and the error naming it otherwise.
#include "native_tests.hpp"

#include "python/arguments.hpp"

#include <string>

ZH_TEST_SUBMODULE(arguments, m) {
    using namespace zh;

    // require_list / require_dict / require_str, chosen by name; True when
    // the value is accepted.
    m.def("require", [](const std::string &kind, py::object value, const char *arg_name) {
        if (kind == "list") require_list(value, arg_name);
        else if (kind == "dict") require_dict(value, arg_name);
        else if (kind == "str") require_str(value, arg_name);
        else raise(PyExc_ValueError, "unknown kind " + kind);
        return true;
    });
    m.def("require_data_frame", [](py::object value, const char *arg_name) {
        require_data_frame(value, arg_name);
        return true;
    });
    m.def("type_name", [](py::object value) { return type_name(value); });
    m.def("column_list_rule", [](const std::string &arg_name) { return column_list_rule(arg_name); });
    m.def("to_float", [](py::object value) { return to_float(value); });
    m.def("number_arg", [](py::object value, const char *arg_name) {
        return number_arg(value, arg_name);
    });
    m.def("require_each_column_once", [](py::object names, const char *arg_name) {
        require_each_column_once(names, arg_name);
        return true;
    });
    m.def("int64_of", [](py::object value, const char *what) { return int64_of(value, what); });
}
