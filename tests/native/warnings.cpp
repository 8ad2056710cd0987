// The library's warnings (python/warnings.hpp) and the flag rules of
// python/arguments.hpp that warn or refuse.
#include "native_tests.hpp"

#include "python/arguments.hpp"
#include "python/warnings.hpp"

#include <string>

ZH_TEST_SUBMODULE(warnings, m) {
    namespace py = pybind11;
    // reinterpret_borrow adds a reference to the category pointer, so the object handed to Python
    // owns its own reference.
    m.def("category", []() { return py::reinterpret_borrow<py::object>(zh::warning_category()); });
    m.def("warn", [](py::object text) { zh::warn_text(text); });
    // Passes a fixed format text and the caller's value to zh::warn, so a test can check the
    // message built from them.
    m.def("warn_format", [](py::object value) { zh::warn("value {!r} is taken as it is", value); });
    m.def("flag_truth", [](py::object value, const char *arg_name) {
        return zh::flag_truth(value, arg_name);
    });
    // Returns the same object when the check does not raise, so a test sees no change besides a
    // possible refusal.
    m.def("refuse_text_flag", [](py::object value, const char *arg_name) {
        zh::refuse_text_flag(value, arg_name);
        return value;
    });
    m.def("flag_copied", [](py::object value, const char *arg_name) {
        zh::flag_copied(value, arg_name);
        return value;
    });
}
