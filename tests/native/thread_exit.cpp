// python/thread_exit.hpp: which threads count as inside an exit section, as
// sections nest and as calls made through call_until_exit leave and re-enter
// them, on success and on failure.
#include "native_tests.hpp"
#include "python/thread_exit.hpp"

namespace py = pybind11;

ZH_TEST_SUBMODULE(thread_exit, m) {
    m.def("running", [] { return zh::thread_exit::running.load(); });
    // The count seen before, inside a section, inside a nested one, after it,
    // from within a call made through call_until_exit (what `callable`
    // returns), after that call and after the section.
    m.def("counts_around", [](py::object callable) {
        py::list seen;
        seen.append(zh::thread_exit::running.load());
        {
            zh::ExitSection outer;
            seen.append(zh::thread_exit::running.load());
            {
                zh::ExitSection inner;
                seen.append(zh::thread_exit::running.load());
            }
            seen.append(zh::thread_exit::running.load());
            try {
                seen.append(zh::call_until_exit(callable, py::tuple()));
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_ZeroDivisionError)) throw;
                seen.append(py::str("raised"));
            }
            seen.append(zh::thread_exit::running.load());
        }
        seen.append(zh::thread_exit::running.load());
        return seen;
    });
    // A section whose body is one call of `callable` through call_until_exit.
    m.def("section_calling", [](py::object callable) {
        zh::ExitSection section;
        return zh::call_until_exit(callable, py::tuple());
    });
}
