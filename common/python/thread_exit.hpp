// Native frames on threads that end while they are inside them.
//
// A thread ends by a forced unwind: the C library unwinds its stack as it
// would for an exception, running the clean-ups of the C++ frames on the way.
// While the interpreter finalises, every other thread that asks for the GIL
// back (a daemon thread that was waiting for a lock, for I/O, for a remote
// model, or running Python code) is ended so where it asks; pthread_exit
// ends a thread so where it is called (a callback that ends its own thread,
// with the GIL given up or held). Our clean-ups would then release Python
// references and call Python without the GIL, and a frame that catches the
// unwind aborts the process: the process would crash whenever a thread is
// ended inside a call of the library that runs caller code, waits, or
// releases the GIL. (pthread_cancel unwinds so too, at the thread's next
// cancellation point, but nothing can keep the process going after it: a
// cancel that lands while the thread waits for the GIL has the C library
// take the GIL's own mutex again before the unwind, and the thread stops
// holding it, with or without frames of ours.)
//
// Where the build supports it (Linux and the GNU C++ library: the CMake option
// ZH_EXIT_PROTECTION, on by default there), each module therefore links its
// C++ personality routine (what the unwinder asks, frame by frame, which
// clean-ups to run) wrapped by thread_exit.cpp: a forced unwind stops the
// thread in the first of our frames it reaches, before any clean-up or
// handler of ours has run; the thread gives up the GIL if it holds it and
// leaves its exit sections (below), and sleeps without unwinding further
// until the process exits (as the interpreter itself leaves such threads at
// exit from 3.14 on). What its frames hold stays held, as for a thread ended
// inside plain Python code. No call pays for it: the personality runs only
// while an exception is unwound. Threads outside our frames end as they would
// without the library.
//
// What a dependency's own frames do when the thread is ended inside them is
// theirs (a solver whose C++ frames terminate the process on the unwind, say).
// Work that must not be ended inside such a dependency is an `ExitSection`:
// `close_sections(timeout)`, run at interpreter exit before finalisation (an
// atexit function of the module), lets the threads inside a section run on
// until each has left it, at most `timeout`, and stops every thread that
// enters one later from outside any: such a thread gives up the GIL and stays
// until the process exits, holding nothing of ours (take what others wait for
// inside the section, never before it). The closing thread itself is never
// stopped, nor a thread already inside a section. The state is per module
// (each links its own copy); a forked child starts with it cleared
// (`reset_sections_after_fork`).
#pragma once

#include "python/errors.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace zh {

// Whether this build stops ended threads in its frames (ZH_EXIT_PROTECTION).
bool stops_ended_threads();

namespace thread_exit {

// Threads inside a section.
inline std::atomic<long> running{0};
inline std::atomic<bool> closed{false};
inline std::thread::id closing_thread;
// Whether this thread counts in `running`.
inline thread_local bool counted = false;

// Stops this thread for good: with the GIL given up, without unwinding, until
// the process exits.
[[noreturn]] inline void stay_until_process_exit() noexcept {
    PyEval_SaveThread();
    for (;;) pause();
}

}  // namespace thread_exit

class ExitSection {
public:
    ExitSection() : was_counted_(thread_exit::counted) {
        if (!was_counted_ && thread_exit::closed.load() &&
            std::this_thread::get_id() != thread_exit::closing_thread)
            thread_exit::stay_until_process_exit();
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
