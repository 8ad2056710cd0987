// The text forms of values in messages (python/text_forms.hpp): repr() and
// str() for a message, and str() of a value that is data.
#include "native_tests.hpp"

#include "python/text_forms.hpp"

#include <string>

ZH_TEST_SUBMODULE(text_forms, m) {
    using namespace zh;

    m.def("message_repr", [](py::object value) { return py::str(message_repr(value)); });
    m.def("message_str", [](py::object value) { return message_str(value); });
    m.def("data_str", [](py::object value, const std::string &what) { return data_str(value, what); });
}
