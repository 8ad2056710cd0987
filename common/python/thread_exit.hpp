// Native work on threads that the interpreter may end at exit.
//
// While the interpreter finalises, every other thread that takes the GIL
// back (a daemon thread that was waiting for a lock, running Python code or
// solving) is ended where it takes it: the C library unwinds the thread's
// stack as it would for an exception (abi::__forced_unwind), running the
// destructors of the C++ frames on the way. Those destructors would release
// Python references without the GIL and run clean-ups that call Python, and a
// library whose frames catch the unwind aborts the process: the process
// crashes on its way out. Two parts keep a module's threads out of that:
//
// - `ExitSection` marks a scope of native work that must not be ended half
//   way (a method's body). `close_sections(timeout)`, run at interpreter exit
//   before finalisation (an atexit function of the module), lets the threads
//   inside such a scope run on until each has left it or reached a call made
//   through `call_until_exit`, and stops every thread that enters one later:
//   such a thread gives up the GIL and stays until the process exits. The
//   closing thread itself is never stopped.
// - `call_until_exit(callable, args, kwargs)` is callable(*args, **kwargs)
//   made through the C API, for the calls that can wait long (a lock, caller
//   code): the thread counts as outside its section meanwhile. When the
//   interpreter ends the thread inside the call, the thread stops right there,
//   without the GIL and without unwinding any further (as the interpreter
//   itself leaves such threads from 3.14 on); when the call returns after the
//   sections were closed, the thread stops before it goes on. The callable
//   and its arguments belong to the caller's frame, so that no temporary of
//   the call is left to release.
//
// The state is per extension module (each links its own copy); a forked
// child starts with it cleared (`reset_sections_after_fork`).
#pragma once

#include "python/errors.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <unistd.h>

namespace zh {

namespace thread_exit {

// Threads inside a section and not inside a call_until_exit.
inline std::atomic<long> running{0};
inline std::atomic<bool> closed{false};
inline std::thread::id closing_thread;
// Whether this thread counts in `running`.
inline thread_local bool counted = false;

// Stops this thread for good: with the GIL given up when it holds it (never
// taken back), without unwinding, until the process exits.
[[noreturn]] inline void stay_until_process_exit(bool holds_gil) noexcept {
    if (holds_gil) PyEval_SaveThread();
    for (;;) pause();
}

inline bool stops_here() {
    return closed.load() && std::this_thread::get_id() != closing_thread;
}

}  // namespace thread_exit

class ExitSection {
public:
    ExitSection() : was_counted_(thread_exit::counted) {
        if (thread_exit::stops_here()) thread_exit::stay_until_process_exit(true);
        if (!was_counted_) {
            ++thread_exit::running;
            thread_exit::counted = true;
        }
    }
    ~ExitSection() {
        if (!was_counted_ && thread_exit::counted) {
            --thread_exit::running;
            thread_exit::counted = false;
        }
    }
    ExitSection(const ExitSection &) = delete;
    ExitSection &operator=(const ExitSection &) = delete;

private:
    bool was_counted_;
};

inline py::object call_until_exit(const py::handle &callable, const py::tuple &args,
                                  const py::handle &kwargs = py::handle()) {
    bool was_counted = thread_exit::counted;
    if (was_counted) {
        --thread_exit::running;
        thread_exit::counted = false;
    }
    PyObject *result = nullptr;
#if defined(__GLIBCXX__)
    try {
        result = PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr());
    } catch (...) {
        // Nothing but the forced unwind of a thread ended by the interpreter
        // (abi::__forced_unwind) crosses the C frames of the call. It is
        // caught by `...`: the forced unwind has no exception object, and
        // binding a reference to it is undefined. The thread never leaves
        // this handler, so the unwind is neither rethrown nor resumed.
        thread_exit::stay_until_process_exit(false);
    }
#else
    result = PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr());
#endif
    if (thread_exit::stops_here()) thread_exit::stay_until_process_exit(true);
    if (was_counted) {
        ++thread_exit::running;
        thread_exit::counted = true;
    }
    return steal(result);
}

// Closes the sections (see above) and waits, with the GIL given up, until no
// other thread is inside one, at most `timeout`.
inline void close_sections(std::chrono::milliseconds timeout) {
    thread_exit::closing_thread = std::this_thread::get_id();
    thread_exit::closed = true;
    long own = thread_exit::counted ? 1 : 0;
    py::gil_scoped_release released;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (thread_exit::running.load() > own && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// In a forked child: only the forking thread exists, outside any section.
inline void reset_sections_after_fork() {
    thread_exit::running = 0;
    thread_exit::closed = false;
    thread_exit::counted = false;
}

}  // namespace zh
