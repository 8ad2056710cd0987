// The checked operations of python/ops.hpp: Python's own rules, and the
// object's own error when the operation fails.
#include "native_tests.hpp"

#include "python/ops.hpp"

#include <string>

namespace {

using namespace zh;

// Turns a comparison symbol into the C API's rich-comparison code; for example "<=" gives Py_LE.
int compare_op(const std::string &op) {
    if (op == "<") return Py_LT;
    if (op == "<=") return Py_LE;
    if (op == "==") return Py_EQ;
    if (op == "!=") return Py_NE;
    if (op == ">") return Py_GT;
    if (op == ">=") return Py_GE;
    // An unrecognised symbol, such as "=<", ends in a ValueError naming it before any comparison
    // runs.
    raise(PyExc_ValueError, "unknown comparison " + op);
}

}  // namespace

ZH_TEST_SUBMODULE(operations, m) {
    m.def("truthy", [](py::object v) { return truthy(v); });
    m.def("rich_compare", [](py::object a, py::object b, const std::string &op) {
        // rich_compare hands back the comparison's result object and compare_truth below its truth
        // value; both take the same symbols.
        return rich_compare(a, b, compare_op(op));
    });
    m.def("compare_truth", [](py::object a, py::object b, const std::string &op) {
        return compare_truth(a, b, compare_op(op));
    });
    m.def("contains", [](py::object container, py::object v) { return contains(container, v); });
    m.def("length", [](py::object v) { return length(v); });
    // An empty optional from try_hash becomes None; a hash is widened to long long to build the
    // Python int.
    m.def("try_hash", [](py::object v) -> py::object {
        std::optional<Py_hash_t> h = try_hash(v);
        if (!h) return py::none();
        return py::int_(static_cast<long long>(*h));
    });
    m.def("utf8", [](py::object text) {
        std::string_view view = utf8(text);
        // py::bytes copies the viewed bytes, so the result does not depend on how long the view's
        // storage lives.
        return py::bytes(view.data(), view.size());
    });
    // item() through each of its three overloads.
    m.def("item", [](py::object container, py::object key) { return item(container, key); });
    m.def("item_by_name", [](py::object container, const std::string &key) {
        return item(container, key.c_str());
    });
    // The index is taken as a long, which selects the integer overload of item; item_by_name
    // passes a C string and item a Python key.
    m.def("item_at", [](py::object container, long index) { return item(container, index); });
    // fast_call(fn, {a, b}) and fast_call(fn, {a, b}, ("b_name",)).
    m.def("fast_call2", [](py::object fn, py::object a, py::object b) {
        // Both arguments are passed positionally as raw pointers; the py::object parameters keep
        // them alive for the whole call.
        return fast_call(fn, {a.ptr(), b.ptr()});
    });
    m.def("fast_call_keyword", [](py::object fn, py::object a, py::object b, py::str b_name) {
        // The one-name tuple marks the last argument, b, as passed under the keyword b_name, while
        // a stays positional.
        return fast_call(fn, {a.ptr(), b.ptr()}, py::make_tuple(b_name));
    });
}
