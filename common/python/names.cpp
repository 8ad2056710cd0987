#include "python/names.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

namespace zh {

namespace {

// The texts among `available`, as a list (other names cannot be close to a text).
py::list text_names(const py::handle &available) {
    py::list texts;
    py::object it = iterator_of(available, "the available names must be iterable, not ");
    while (py::object item = next_item(it))
        if (PyUnicode_Check(item.ptr())) texts.append(item);
    return texts;
}

}  // namespace

std::string close_name_hint(const py::handle &name, const py::handle &available) {
    if (!PyUnicode_Check(name.ptr())) return {};
    py::list texts = text_names(available);
    py::object lowered = name.attr("casefold")();
    for (py::handle text : texts)
        if (rich_compare(text.attr("casefold")(), lowered, Py_EQ))
            return " (did you mean " + repr_of(text) + "?)";
    py::object close = imports().difflib.get_close_matches()(name, texts, 1);
    if (length(close) == 0) return {};
    return " (did you mean " + repr_of(py::reinterpret_borrow<py::list>(close)[0]) + "?)";
}

py::list missing_names(const py::handle &wanted, const py::handle &available) {
    py::object present = steal(PySet_New(available.ptr()));
    py::object seen = steal(PySet_New(nullptr));
    py::list missing;
    py::object it = iterator_of(wanted, "the names must be iterable, not ");
    while (py::object name = next_item(it)) {
        if (check(PySet_Contains(present.ptr(), name.ptr())) == 1) continue;
        if (check(PySet_Contains(seen.ptr(), name.ptr())) == 1) continue;
        check(PySet_Add(seen.ptr(), name.ptr()));
        missing.append(name);
    }
    return missing;
}

void require_names(const py::handle &wanted, const py::handle &available, const char *arg_name,
                   const std::string &where, const char *what, PyObject *exc_type) {
    py::list missing = missing_names(wanted, available);
    if (length(missing) == 0) return;
    std::string message = std::string(arg_name) + " names " + what + " that are not in " + where + ": ";
    bool first = true;
    for (py::handle name : missing) {
        if (!first) message += ", ";
        first = false;
        message += repr_of(name) + close_name_hint(name, available);
    }
    raise(exc_type, message);
}

}  // namespace zh
