/*
 * Turns each pair yielded by a mapping's items() into a two-entry dict stored under the given key
 * and value names, and collects the dicts in a list in iteration order.
 */
#include "python/errors.hpp"
#include "values/item_records.hpp"

#include <string>

namespace zh {

py::list item_records(const py::handle &mapping, const char *key_name, const char *value_name) {
    py::str key_text(key_name), value_text(value_name);
    py::list out;
    for (py::handle pair : mapping.attr("items")()) {
        // Each item must be a (key, value) pair.
        Py_ssize_t size = PyTuple_Check(pair.ptr()) ? PyTuple_GET_SIZE(pair.ptr()) : -1;
        // The size is -1 for a non-tuple, so only a tuple's length is named; a 3-tuple reads
        // "tuple of 3".
        if (size != 2)
            raise(PyExc_TypeError, std::string("items() must yield (key, value) pairs, not ") +
                                       Py_TYPE(pair.ptr())->tp_name +
                                       (size >= 0 ? " of " + std::to_string(size) : ""));
        py::dict record;
        record[key_text] = py::handle(PyTuple_GET_ITEM(pair.ptr(), 0));
        record[value_text] = py::handle(PyTuple_GET_ITEM(pair.ptr(), 1));
        out.append(record);
    }
    return out;
}

}  // namespace zh
