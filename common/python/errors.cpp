/*
 * Raises Python errors as C++ exceptions, builds exception classes with several bases and adds
 * notes to caught errors; every raise sets the error indicator and then throws
 * py::error_already_set.
 */
#include "python/errors.hpp"

namespace zh {

void raise(PyObject *exc_type, const std::string &message) {
    // Built from the bytes with their length: a message may hold any text.
    py::object text = steal(PyUnicode_DecodeUTF8(message.data(),
                                                 static_cast<Py_ssize_t>(message.size()),
                                                 "replace"));
    PyErr_SetObject(exc_type, text.ptr());
    throw py::error_already_set();
}

void raise(const py::handle &exc_type, const std::string &message) {
    raise(exc_type.ptr(), message);
}

void raise_bare(PyObject *exc_type) {
    PyErr_SetNone(exc_type);
    throw py::error_already_set();
}

py::object make_error_class(const char *qualified_name, std::initializer_list<PyObject *> bases,
                            const char *doc) {
    py::object types = steal(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    Py_ssize_t i = 0;
    // The bases are borrowed, so each one is taken as owned before set_slot hands it to the new
    // tuple.
    for (PyObject *base : bases) set_slot(types, i++, py::reinterpret_borrow<py::object>(base));
    return steal(PyErr_NewExceptionWithDoc(qualified_name, doc, types.ptr(), nullptr));
}

void add_note(const py::error_already_set &error, const std::string &note) {
    py::object add = optional_attr(error.value(), "add_note");
    // An error with no add_note attribute keeps its text unchanged, and the note is dropped.
    if (add) add(py::str(note));
}

}  // namespace zh
