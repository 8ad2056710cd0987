#include "python/arguments.hpp"

#include "python/text_forms.hpp"

namespace zh {

namespace {
void require_exact(const py::handle &value, PyTypeObject *type, const char *type_name,
                   const char *arg_name) {
    if (value.is_none() || Py_IS_TYPE(value.ptr(), type) ||
        PyObject_TypeCheck(value.ptr(), type))
        return;
    raise(PyExc_TypeError, std::string("Argument '") + arg_name + "' must be of type " +
                               type_name + ", not " + Py_TYPE(value.ptr())->tp_name + ".");
}
}  // namespace

void require_list(const py::handle &value, const char *arg_name) {
    require_exact(value, &PyList_Type, "list", arg_name);
}
void require_dict(const py::handle &value, const char *arg_name) {
    require_exact(value, &PyDict_Type, "dict", arg_name);
}
void require_str(const py::handle &value, const char *arg_name) {
    require_exact(value, &PyUnicode_Type, "str", arg_name);
}

py::object to_float(const py::handle &value) { return steal(PyNumber_Float(value.ptr())); }

double number_arg(const py::handle &value, const char *arg_name) {
    double d = PyFloat_AsDouble(value.ptr());
    if (conversion_failed(d)) {
        clear_expected(PyExc_TypeError);
        raise(PyExc_TypeError, std::string("Argument '") + arg_name + "' must be a number, not " +
                                   Py_TYPE(value.ptr())->tp_name + ".");
    }
    return d;
}

int64_t int64_of(const py::handle &value, const char *what) {
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
        raise(PyExc_TypeError, std::string("'") + what + "' must be an integer, not " +
                                   Py_TYPE(value.ptr())->tp_name);
    int overflow = 0;
    long long v = check_value(PyLong_AsLongLongAndOverflow(value.ptr(), &overflow));
    if (overflow)
        raise(PyExc_ValueError, std::string("'") + what + "' must fit in 64 bits, not " + str_of(value));
    return v;
}

}  // namespace zh
