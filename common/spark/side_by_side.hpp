// Spark actions run side by side. Independent queries over one frame (the
// percentiles, the moments and the distinct counts of its columns, say) each
// leave cores idle while their job starts, merges its partial results or
// returns them to the driver; run from threads of their own, their jobs share
// the cores instead of waiting for each other.
//
//   zh::SideBySide jobs(3);
//   size_t tiles = jobs.start(frame.attr("select")(...).attr("collect"));
//   ...
//   py::object rows = jobs.result(tiles);   // waits; the action's error is raised here
//
// Each action is a Python callable taking no arguments, run on a thread of a
// pool of `workers` threads with the Spark local properties the caller's
// thread has when it is started (job group, description, scheduler pool),
// and with a Spark job tag of this object's own, so that its jobs can be
// cancelled without touching anyone else's.
//
// No job and no thread outlives the object. When it goes away with actions
// still running (an error or an interrupt left early), it stops them: actions
// not yet started are dropped, the Spark jobs of the running ones are
// cancelled (again and again, until every action has ended, so that an action
// that starts a further job does not get away with it), and the pool's
// threads are waited for. An interrupt (KeyboardInterrupt) while the caller
// waits for a result, and an action's error read there, stop them at once,
// and the interrupt or the error is raised once they have ended.
// Interrupts while they are being stopped do not cut the stopping short: the
// first is raised once all has stopped, any others are taken as the request
// it made. After an action's error it is raised by `result`, the action's
// error as its context; after an error of the caller's own (the object goes
// away while its actions run), it is made pending again once the object has
// let go of its pool, and Python raises it at its next check for signals
// (where the caller's error is being handled, as a rule; a finalizer that
// runs Python code before that meets it first, and Python reports it there).
#pragma once

#include "python/errors.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace zh {

class SideBySide {
public:
    explicit SideBySide(size_t workers);
    ~SideBySide();
    SideBySide(const SideBySide &) = delete;
    SideBySide &operator=(const SideBySide &) = delete;

    // Starts `action` and returns its index for `result`.
    size_t start(const py::object &action);
    // The result of the action `index`, once it has finished; its error is
    // raised here, once the other actions are stopped. An index that start
    // did not return is an IndexError.
    py::object result(size_t index);

private:
    // Ends every action and thread as above; raises nothing, and tells
    // whether an interrupt came meanwhile.
    bool stop() noexcept;
    void wait_for_actions(bool &interrupted) noexcept;
    // An interrupt meanwhile is noted in `interrupted`.
    void cancel_jobs(bool &interrupted) noexcept;

    py::object pool_;
    py::object tag_;  // the Spark job tag of the actions' jobs
    std::vector<py::object> futures_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    bool stopped_ = false;
};

}  // namespace zh
