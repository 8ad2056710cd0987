#include "spark/side_by_side.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"

#include <string>

namespace zh {

namespace {

// Seconds between two cancellations of the actions' jobs while they end.
constexpr double kStopPollSeconds = 0.25;

// Runs `step` until it ends without an interrupt: a KeyboardInterrupt is
// noted in `interrupted` and the step is run again; any other error goes to
// sys.unraisablehook and the step is given up. Returns whether it ran through.
template <typename F>
bool despite_interrupts(const char *where, bool &interrupted, F &&step) noexcept {
    bool ran = false;
    run_cleanup(where, [&] {
        for (;;) {
            try {
                step();
                ran = true;
                return;
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_KeyboardInterrupt)) throw;
                interrupted = true;
            }
        }
    });
    return ran;
}

// While it lives, an interrupt (SIGINT) is noted instead of raised, so that
// stopping the actions is not cut short. Signal handlers run on the main
// thread only: elsewhere, and where the handler in place was not set from
// Python, nothing is changed.
class NotedInterrupts {
public:
    explicit NotedInterrupts(bool &interrupted) : interrupted_(interrupted) {
        despite_interrupts("noting interrupts while Spark actions stop", interrupted_, [this] {
            ImportCache &im = imports();
            if (im.threading.current_thread()().ptr() != im.threading.main_thread()().ptr()) return;
            py::object previous = im.signal.getsignal()(im.signal.SIGINT());
            if (previous.is_none()) return;
            auto noted = noted_;
            im.signal.signal()(im.signal.SIGINT(), py::cpp_function([noted](py::args) { *noted = true; }));
            previous_ = previous;
        });
    }
    ~NotedInterrupts() {
        if (!previous_) return;
        // An interrupt that came in just now goes to the noting handler, not
        // to the one restored; the handler is restored whatever the check met.
        despite_interrupts("running the signal handlers before Spark actions' own is removed", interrupted_,
                           [] { check(PyErr_CheckSignals()); });
        despite_interrupts("restoring the interrupt handler after Spark actions stopped", interrupted_, [this] {
            ImportCache &im = imports();
            im.signal.signal()(im.signal.SIGINT(), previous_);
        });
        if (*noted_) interrupted_ = true;
    }
    NotedInterrupts(const NotedInterrupts &) = delete;
    NotedInterrupts &operator=(const NotedInterrupts &) = delete;

private:
    bool &interrupted_;
    std::shared_ptr<bool> noted_ = std::make_shared<bool>(false);
    py::object previous_;
};

// The active Spark context, or None.
py::object active_context() {
    py::handle context_cls = imports().pyspark.SparkContext.if_present();
    if (!context_cls) return py::none();
    return context_cls.attr("_active_spark_context");
}

std::string new_tag() {
    static std::atomic<unsigned long long> made{0};
    return "zh-side-by-side-" + std::to_string(++made);
}

// The action as the pool runs it: not at all once stopping has begun, and
// with the object's job tag on the jobs it starts.
py::object tagged_action(const py::object &action, const py::object &tag,
                         const std::shared_ptr<std::atomic<bool>> &stopping) {
    return py::cpp_function([action, tag, stopping]() -> py::object {
        if (stopping->load())
            raise_text(imports().concurrent_futures.CancelledError().ptr(), py::str("the Spark actions were stopped"));
        if (tag.is_none()) return action();
        py::object context = active_context();
        if (context.is_none()) return action();
        context.attr("addJobTag")(tag);
        struct Untag {
            py::object context, tag;
            ~Untag() {
                run_cleanup("removing the job tag of a Spark action", [this] { context.attr("removeJobTag")(tag); });
            }
        } untag{context, tag};
        return action();
    });
}

// Raises KeyboardInterrupt with `error` as its context, as Python chains an
// interrupt that comes while an error is being handled.
[[noreturn]] void raise_interrupt_after(const py::error_already_set &error) {
    py::object interrupt = steal(PyObject_CallNoArgs(PyExc_KeyboardInterrupt));
    PyException_SetContext(interrupt.ptr(), error.value().inc_ref().ptr());
    PyErr_Restore(py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt).release().ptr(),
                  interrupt.release().ptr(), nullptr);
    throw py::error_already_set();
}

}  // namespace

SideBySide::SideBySide(size_t workers) {
    pool_ = imports().concurrent_futures.ThreadPoolExecutor()(py::arg("max_workers") = workers,
                                                              py::arg("thread_name_prefix") = "zh-spark-action");
    tag_ = active_context().is_none() ? py::none() : py::object(py::str(new_tag()));
}

// Gone on an error of the caller's own (the results it read were all
// right): an interrupt that came while the actions were stopped cannot be
// raised from here, so it is made pending again, and Python raises it at its
// next check for signals, once the caller's error is on its way. The pool,
// its futures and the tag are let go of first: the clean-up of the pool's
// threads runs Python code, which would meet the interrupt where it cannot
// be raised.
SideBySide::~SideBySide() {
    const bool interrupted = stop();
    run_cleanup("releasing the Spark actions", [this] {
        futures_.clear();
        pool_ = py::object();
        tag_ = py::object();
    });
    if (interrupted) PyErr_SetInterrupt();
}

size_t SideBySide::start(const py::object &action) {
    // Wrapped here, on the caller's thread: the wrapper takes the thread's
    // local properties now and sets them on the pool thread that runs it.
    py::object wrapped = imports().pyspark.inheritable_thread_target()(tagged_action(action, tag_, stopping_));
    futures_.push_back(pool_.attr("submit")(wrapped));
    return futures_.size() - 1;
}

py::object SideBySide::result(size_t index) {
    if (index >= futures_.size()) raise(PyExc_IndexError, "no Spark action was started with this index");
    try {
        return futures_[index].attr("result")();
    } catch (py::error_already_set &e) {
        // Interrupted while waiting, or the action failed: nothing started
        // here may go on. An interrupt that comes while the others are
        // stopped is raised once they have, the action's error as its context.
        const bool interrupted = stop();
        if (interrupted && !e.matches(PyExc_KeyboardInterrupt)) raise_interrupt_after(e);
        throw;
    }
}

void SideBySide::cancel_jobs(bool &interrupted) noexcept {
    if (tag_.is_none()) return;
    despite_interrupts("cancelling the jobs of Spark actions", interrupted, [this] {
        py::object context = active_context();
        if (!context.is_none()) context.attr("cancelJobsWithTag")(tag_);
    });
}

void SideBySide::wait_for_actions(bool &interrupted) noexcept {
    bool done = false;
    auto all_done = [&] {
        py::list futures;
        for (const py::object &f : futures_) futures.append(f);
        py::object outcome = imports().concurrent_futures.wait()(futures, py::arg("timeout") = kStopPollSeconds);
        done = py::len(outcome.attr("not_done")) == 0;
    };
    for (const py::object &f : futures_)
        despite_interrupts("dropping Spark actions not yet started", interrupted, [&] { f.attr("cancel")(); });
    // Cancelled again on every round: an action may start a further job
    // after its first one was cancelled.
    while (!done) {
        cancel_jobs(interrupted);
        if (!despite_interrupts("waiting for Spark actions to end", interrupted, all_done)) return;
    }
}

bool SideBySide::stop() noexcept {
    if (stopped_ || !pool_) return false;
    stopped_ = true;
    stopping_->store(true);
    bool interrupted = false;
    bool running = false;
    despite_interrupts("looking for running Spark actions", interrupted, [&] {
        for (const py::object &f : futures_)
            if (!truthy(f.attr("done")())) running = true;
    });
    auto shutdown = [&] {
        despite_interrupts("waiting for the threads of Spark actions", interrupted, [this] {
            pool_.attr("shutdown")(py::arg("wait") = true, py::arg("cancel_futures") = true);
        });
    };
    if (running) {
        NotedInterrupts noted(interrupted);
        wait_for_actions(interrupted);
    }
    shutdown();
    return interrupted;
}

}  // namespace zh
