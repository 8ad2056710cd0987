/*
 * Picks a tqdm bar for a terminal or notebook stream and plain written lines otherwise, counts
 * steps in both modes, and closes once, with the destructor closing any display left open.
 */
#include "util/progress.hpp"

#include "python/errors.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

namespace zh {

bool is_interactive(const py::handle &stream) {
    // Notebook kernels' streams report no terminal, yet show a bar in place.
    py::object module = steal_nullable(PyObject_GetAttrString(
        reinterpret_cast<PyObject *>(Py_TYPE(stream.ptr())), "__module__"));
    if (module && PyUnicode_Check(module.ptr()) &&
        utf8(module).substr(0, 9) == std::string_view("ipykernel"))
        return true;
    // A stream lacking isatty is taken as not interactive, and its AttributeError is cleared.
    PyObject *isatty = PyObject_GetAttrString(stream.ptr(), "isatty");
    if (!isatty) {
        clear_expected(PyExc_AttributeError);
        return false;
    }
    return truthy(steal(PyObject_CallNoArgs(steal(isatty).ptr())));
}

Progress::Progress(py::object stream, py::ssize_t total, const char *desc, const char *unit,
                   bool enabled)
    : desc_(desc), unit_(unit), total_(total) {
    // Disabled leaves both bar_ and stream_ empty, so update only counts and close only marks the
    // display closed.
    if (!enabled) return;
    if (is_interactive(stream)) {
        static py::handle tqdm = kept("tqdm", "tqdm");
        bar_ = tqdm(py::arg("total") = total, py::arg("desc") = desc, py::arg("file") = stream,
                    py::arg("unit") = unit, py::arg("dynamic_ncols") = true);
    } else {
        stream_ = std::move(stream);
    }
}

Progress::~Progress() {
    if (closed_) return;
    run_cleanup("closing a progress display", [this] { close(); });
}

void Progress::update(py::ssize_t n) {
    if (closed_) return;
    done_ += n;
    if (bar_) {
        bar_.attr("update")(n);
    } else if (stream_) {
        // Each step writes a whole line, such as "scoring 30/100 rows", flushed at once so a
        // captured log keeps up.
        std::string line = desc_ + " " + std::to_string(done_) + "/" + std::to_string(total_) +
                           " " + unit_ + "\n";
        stream_.attr("write")(py::str(line));
        stream_.attr("flush")();
    }
}

void Progress::close() {
    if (closed_) return;
    // Marked closed before the bar is closed, so a failing close is not tried again by the
    // destructor.
    closed_ = true;
    if (bar_) bar_.attr("close")();
}

py::object elapsed_seconds(const py::handle &start_ms, const py::handle &end_ms) {
    py::object elapsed = steal(PyNumber_Subtract(end_ms.ptr(), start_ms.ptr()));
    return steal(PyNumber_TrueDivide(elapsed.ptr(), py::int_(1000).ptr()));
}

}  // namespace zh
