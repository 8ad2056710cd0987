// The refusal of names that are not among those available
// (python/names.hpp): the missing names, each once, and a close name.
#include "native_tests.hpp"

#include "python/names.hpp"

#include <string>

ZH_TEST_SUBMODULE(names, m) {
    using namespace zh;

    m.def("close_name_hint", [](py::object name, py::object available) {
        return close_name_hint(name, available);
    });
    m.def("missing_names", [](py::object wanted, py::object available) {
        return missing_names(wanted, available);
    });
    m.def("require_names", [](py::object wanted, py::object available, const char *arg_name,
                              const std::string &where) {
        require_names(wanted, available, arg_name, where);
        return true;
    });
}
