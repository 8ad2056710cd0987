"""Spark actions run side by side (common/spark/side_by_side.hpp), driven
through the C++ test module with plain callables: every action runs on a
thread of its own at the same time as the others, results come back as
asked, an action's error is raised where its result is read, and no action
is still running once the call has returned, error or not."""
import sys
import threading
import time

import pytest


@pytest.fixture(scope="module")
def sbs(native):
    return native.side_by_side


def test_actions_run_at_once_on_other_threads_and_give_their_results(sbs):
    barrier = threading.Barrier(3, timeout=HANG_GUARD)  # passes only when all three wait at once
    caller = threading.get_ident()

    def action(k):
        def run():
            barrier.wait()
            return k, threading.get_ident()
        return run

    got = sbs.run([action(k) for k in range(3)], [2, 0, 1, 0])
    assert [k for k, _ in got] == [2, 0, 1, 0]
    assert caller not in {thread for _, thread in got}
    assert len({thread for _, thread in got}) == 3


def test_an_error_is_raised_where_read_after_every_action_has_ended(sbs):
    ended, started = [], threading.Event()
    caller = threading.get_ident()

    def slow():
        started.set()
        # ends only once the caller, with the error in hand, waits for it
        wait_until(lambda: caller_waits_for_actions(caller), "the caller waiting for the actions")
        ended.append("slow")

    def failing():
        started.wait(HANG_GUARD)  # the slow action is running when the error comes
        raise KeyError("no such column")

    with pytest.raises(KeyError, match="no such column"):
        sbs.run([failing, slow], [0, 1])
    assert ended == ["slow"]  # waited for before the error left the call


@pytest.mark.parametrize("order", [[1], [0, 5]])
def test_an_index_never_started_is_an_index_error(sbs, order):
    with pytest.raises(IndexError, match="no Spark action was started with this index"):
        sbs.run([lambda: 1], order)


# --- interrupted while Spark jobs run -----------------------------------------------------
#
# Every wait below is for a state to be reached (a job started, an interrupt
# handler in place, a task ended); HANG_GUARD only ends a wait that would
# otherwise never end, and the test fails then.

HANG_GUARD = 300


def wait_until(reached, what, guard=HANG_GUARD):
    deadline = time.monotonic() + guard
    while not reached():
        assert time.monotonic() < deadline, "waited {} s for {}".format(guard, what)
        time.sleep(0.02)


def caller_waits_for_actions(thread_id):
    """Whether the thread is inside concurrent.futures' wait or a pool's
    shutdown, as the side-by-side object is while its actions end."""
    frame = sys._current_frames().get(thread_id)
    while frame is not None:
        code = frame.f_code
        if code.co_name in ("wait", "shutdown") and "concurrent" in code.co_filename:
            return True
        frame = frame.f_back
    return False


def slow_frame(spark):
    """A frame whose queries never end unless cancelled. Its rows come from
    Python, a few at a time, so a cancelled task stops at once: Spark ends the
    Python worker of a killed task, where a task that only computes in the
    JVM (a percentile over a generated range, say) may run on long after its
    job was cancelled and hold the session's cores."""
    def trickle(batches):
        import time
        import pandas as pd
        for _ in batches:
            pass
        i = 0
        while True:
            time.sleep(0.01)
            yield pd.DataFrame({"a": [i % 7] * 10, "b": [(i * 7919) % 1000003] * 10})
            i += 1

    return spark.range(0, 2, 1, 2).mapInPandas(trickle, "a long, b int")


def running_tasks(sc):
    infos = sc._jsc.sc().statusTracker().getExecutorInfos()
    return sum(info.numRunningTasks() for info in infos)


def slow_action(spark):
    """An action of one such query with a one-row result."""
    return slow_frame(spark).selectExpr("max(b)").collect


def stubborn(spark, sent, restarts=2):
    """An action that starts a further job whenever its job is cancelled,
    until the test has sent its interrupts (`sent`) and it has restarted
    `restarts` times: while it runs, the actions are still being stopped."""
    def run():
        deadline = time.monotonic() + HANG_GUARD
        done = 0
        while time.monotonic() < deadline:
            try:
                slow_action(spark)()
            except Exception:
                done += 1
            if sent.is_set() and done >= restarts:
                return
    return run


def interrupted(spark, group, jobs, call, first=True, later=0, sent=None):
    """Runs call() on this (the main) thread once its job group has `jobs`
    jobs, interrupting it as Ctrl-C does: once while it waits for a result
    (`first`), then `later` times while its actions are being stopped (once
    the side-by-side object's own handler is in place); `sent` is set once
    every interrupt is sent (none is sent once the call is over). The call
    must end with a KeyboardInterrupt, leaving no job, no task, no thread of
    actions behind and the interrupt handler it found. Returns the
    KeyboardInterrupt, the interrupts that reached the test's own handler
    (which raises for the first only) and the number sent."""
    import signal

    assert threading.current_thread() is threading.main_thread()  # where signals arrive
    sc = spark.sparkContext
    sent = sent or threading.Event()
    calling, ended = threading.Event(), threading.Event()
    problems, reached, count = [], [], []

    def on_interrupt(signum, frame):  # raises for the first interrupt only
        reached.append(signum)
        if len(reached) == 1:
            raise KeyboardInterrupt

    def send():
        if calling.is_set():  # never into the test's own code once the call is over
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            count.append(1)

    def interrupt():
        try:
            wait_until(lambda: ended.is_set() or
                       len(sc.statusTracker().getJobIdsForGroup(group)) >= jobs,
                       "{} jobs of the group".format(jobs))
            if first:
                send()
            if later:
                # the handler that notes interrupts while the actions stop
                wait_until(lambda: signal.getsignal(signal.SIGINT) is not on_interrupt
                           or not calling.is_set(), "the actions' own interrupt handler")
                for _ in range(later):
                    send()
        except BaseException as error:
            problems.append(error)
        finally:
            sent.set()
        # what still runs once the hang guard is over is cancelled (and the
        # test fails), so that a failure does not hang the run
        if not ended.wait(HANG_GUARD):
            problems.append("the call returned only once its jobs were cancelled from outside")
            while not ended.wait(1):
                sc.cancelJobGroup(group)

    handler = signal.signal(signal.SIGINT, on_interrupt)
    sc.setJobGroup(group, "interrupted actions")
    interrupter = threading.Thread(target=interrupt, daemon=True)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt) as info:
            calling.set()
            try:
                call()
            finally:
                calling.clear()
        assert not problems
        assert not [t.name for t in threading.enumerate() if t.name.startswith("zh-spark-action")]
        # the status tracker learns of ended jobs and tasks a little later
        wait_until(lambda: not sc.statusTracker().getActiveJobsIds(), "the jobs to end")
        wait_until(lambda: not running_tasks(sc), "the tasks to end")  # a cancelled job's may run on
        assert signal.getsignal(signal.SIGINT) is on_interrupt
        return info.value, reached, len(count)
    finally:
        ended.set()
        interrupter.join(HANG_GUARD)
        signal.signal(signal.SIGINT, handler)
        sc.setLocalProperty("spark.jobGroup.id", None)
        sc.setLocalProperty("spark.job.description", None)


@pytest.mark.parametrize("interrupts", [1, 2, 5])
def test_interrupts_stop_every_job_and_thread_and_raise_once(sbs, spark, interrupts):
    sent = threading.Event()
    # one frame per action: actions of one frame would wait for each other's plan
    actions = [stubborn(spark, sent), slow_action(spark), slow_action(spark)]
    _, reached, count = interrupted(spark, "side-by-side-%d" % interrupts, 3,
                                    lambda: sbs.run(actions, [0, 1, 2]), later=interrupts - 1,
                                    sent=sent)
    assert count == interrupts
    assert len(reached) == 1  # the later ones were taken while the actions stopped


def test_an_interrupt_while_stopping_after_an_error_is_raised_with_the_error(sbs, spark):
    """An action fails while another runs; an interrupt that comes while the
    other is being stopped is not lost: it is raised once all has stopped,
    the action's error as its context."""
    sent = threading.Event()
    group = "side-by-side-error"

    def failing():
        wait_until(lambda: spark.sparkContext.statusTracker().getJobIdsForGroup(group),
                   "the other action's job")
        raise ValueError("the action failed")

    interrupt, reached, count = interrupted(
        spark, group, 1, lambda: sbs.run([failing, stubborn(spark, sent)], [0, 1]),
        first=False, later=1, sent=sent)
    assert count == 1
    assert isinstance(interrupt.__context__, ValueError)
    assert str(interrupt.__context__) == "the action failed"
    assert reached == []  # noted while the actions stopped, then raised from the call


def test_an_interrupt_while_stopping_after_the_callers_error_is_raised_after_it(sbs, spark):
    """The caller fails with actions still running (the object goes away):
    an interrupt that comes while they are being stopped is raised by Python
    right after, while the caller's error is handled."""
    sent = threading.Event()
    caught = []
    group = "side-by-side-caller"

    def call():
        try:
            sbs.run_then_fail([stubborn(spark, sent)], lambda: wait_until(
                lambda: spark.sparkContext.statusTracker().getJobIdsForGroup(group),
                "the action's job"), ValueError("the caller failed"))
        except ValueError as error:
            caught.append(error)
            time.sleep(0)  # Python checks for signals after a call at the latest

    interrupt, reached, count = interrupted(spark, group, 1, call,
                                            first=False, later=1, sent=sent)
    assert count == 1
    assert [str(e) for e in caught] == ["the caller failed"]
    assert interrupt.__context__ is caught[0]
    assert reached == [2]  # made pending again, it reached the handler in place


def test_an_interrupted_learn_stops_its_statistics_jobs(spark):
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    learner = DataConstraintLearner(slow_frame(spark), ["a", "b"], ["a"], lambda status: None)
    interrupted(spark, "side-by-side-learn", 2,
                lambda: learner.learn_constraints_v2(True, 0.5, 100, 2.0, 0.01), later=1)
