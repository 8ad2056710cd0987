#include "python/text_forms.hpp"

#include "python/imports.hpp"
#include "python/import_cache.hpp"

namespace zh {

std::string float_repr(double value) {
    char *buf = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!buf) raise_pending("PyOS_double_to_string");
    std::string out(buf);
    PyMem_Free(buf);
    return out;
}

std::string str_of(const py::handle &value) {
    // A text without a UTF-8 form (a lone surrogate) raises UnicodeEncodeError
    // rather than pybind11's cast error.
    py::object text = steal(PyObject_Str(value.ptr()));
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) raise_pending();
    return std::string(data, static_cast<size_t>(size));
}

std::string repr_of(const py::handle &value) { return str_of(steal(PyObject_Repr(value.ptr()))); }

py::object now_isoformat() {
    py::handle datetime_cls = zh::imports().datetime.datetime();
    return datetime_cls.attr("now")().attr("isoformat")();
}

}  // namespace zh
