// python/thread_exit.hpp: a thread the interpreter ends at exit while it is
// inside a C++ frame of ours stops there, the frame's clean-ups never run;
// which threads count as inside an exit section as sections nest, and which
// enter one once the sections are closed.
#include "native_tests.hpp"
#include "python/thread_exit.hpp"

namespace py = pybind11;

namespace {

// A clean-up that needs the thread's Python state: run on a thread the
// interpreter has ended (which has none), it crashes the process.
struct NeedsThreadState {
    ~NeedsThreadState() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_Restore(type, value, traceback);
    }
};

}  // namespace

ZH_TEST_SUBMODULE(thread_exit, m) {
    m.def("stops_ended_threads", &zh::stops_ended_threads);
    m.def("running", [] { return zh::thread_exit::running.load(); });
    m.def("close_sections", [](int milliseconds) { zh::close_sections(std::chrono::milliseconds(milliseconds)); });
    // The count seen before, inside a section, inside a nested one, after it,
    // from within `callable` called inside the section (what it returns) and
    // after the section, also when `callable` raises.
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
                seen.append(callable());
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_ZeroDivisionError)) throw;
                seen.append(py::str("raised"));
            }
        }
        seen.append(zh::thread_exit::running.load());
        return seen;
    });
    // callable(*args) from a frame with such a clean-up, and a handler that
    // catches everything, as a careless frame would.
    m.def("call_in_frame", [](py::object callable, py::args args) {
        NeedsThreadState state;
        try {
            return callable(*args);
        } catch (...) {
            throw;
        }
    });
}
