// The error route of pyerrors.hpp: raising, owning what the C API hands back,
// checking status results and clearing only the error expected.
#include "native_tests.hpp"

#include "pyerrors.hpp"

ZH_TEST_SUBMODULE(errors, m) {
    using namespace zh;

    // A call that reported failure without setting an error.
    m.def("steal_null_without_error", [] { return steal(nullptr); });
}
