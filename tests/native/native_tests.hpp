// The C++ test module of the shared helpers (_zh_native_tests), in the manner
// of pybind11's own binding tests: each source file of tests/native/ fills one
// submodule with functions that exercise the helpers of common/ and hand back
// what they saw (or raise what the helper raised); the Python tests
// tests/test_native_*.py call them and assert.
//
//   ZH_TEST_SUBMODULE(errors, m) {
//       m.def("steal_null", [] { return zh::steal(nullptr); });
//   }
//
// registers a function run when the module is imported, with `m` the
// submodule `_zh_native_tests.errors`.
#pragma once

#include <pybind11/pybind11.h>

namespace zh::native_tests {

namespace py = pybind11;

using Initializer = void (*)(py::module_ &);

// Adds `init` to the initialisers that the module runs when imported, each on
// its own submodule `name`. Called from static initialisers only.
void register_submodule(const char *name, Initializer init);

struct Registration {
    Registration(const char *name, Initializer init) { register_submodule(name, init); }
};

}  // namespace zh::native_tests

#define ZH_TEST_SUBMODULE(name, variable)                                              \
    static void zh_test_submodule_##name(::pybind11::module_ &);                        \
    static const ::zh::native_tests::Registration zh_test_registration_##name(         \
        #name, zh_test_submodule_##name);                                               \
    static void zh_test_submodule_##name(::pybind11::module_ &variable)
