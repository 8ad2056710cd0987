// Progress of a long operation, shown where a person watches it: a tqdm bar
// on a terminal (or a notebook's output), one plain line per step otherwise,
// so that a captured log holds readable lines instead of a bar redrawn with
// carriage returns. Also the elapsed time between two millisecond clock
// readings, for log lines.
#pragma once

#include "python/errors.hpp"

namespace zh {

class Progress {
public:
    // `total` steps of `unit` ("rows", "models"), written to `stream`
    // (normally sys.stdout at the start of the operation); nothing is shown
    // when `enabled` is false.
    Progress(py::object stream, py::ssize_t total, const char *desc, const char *unit,
             bool enabled);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    // Closes the bar; a failure of the close is reported as unraisable and an
    // error on its way out is kept.
    ~Progress();

    // Advances by `n` steps.
    void update(py::ssize_t n);
    // Finishes the display (the bar's last state stays on screen).
    void close();

private:
    py::object bar_;     // the tqdm bar, or empty in line mode
    py::object stream_;  // line mode: where the lines go; empty when disabled
    std::string desc_, unit_;
    py::ssize_t total_ = 0, done_ = 0;
    bool closed_ = false;
};

// Whether `stream` is watched by a person: a terminal, or a notebook's output
// stream (which draws a redrawn bar in place).
bool is_interactive(const py::handle &stream);

// (end - start) / 1000: the seconds between two readings of a millisecond
// clock, with the readings' own arithmetic (ints give a float, 1.5 for 1500).
py::object elapsed_seconds(const py::handle &start_ms, const py::handle &end_ms);

}  // namespace zh
