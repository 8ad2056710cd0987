"""Spark actions run side by side (common/spark/side_by_side.hpp), driven
through the C++ test module with plain callables: every action runs on a
thread of its own at the same time as the others, results come back as
asked, an action's error is raised where its result is read, and no action
is still running once the call has returned, error or not."""
import threading
import time

import pytest


@pytest.fixture(scope="module")
def sbs(native):
    return native.side_by_side


def test_actions_run_at_once_on_other_threads_and_give_their_results(sbs):
    barrier = threading.Barrier(3, timeout=10)  # passes only when all three wait at once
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

    def slow():
        started.set()
        time.sleep(0.3)
        ended.append("slow")

    def failing():
        started.wait(10)  # the slow action is running when the error comes
        raise KeyError("no such column")

    with pytest.raises(KeyError, match="no such column"):
        sbs.run([failing, slow], [0, 1])
    assert ended == ["slow"]  # waited for before the error left the call


@pytest.mark.parametrize("order", [[1], [0, 5]])
def test_an_index_never_started_is_an_index_error(sbs, order):
    with pytest.raises(IndexError, match="no Spark action was started with this index"):
        sbs.run([lambda: 1], order)


# --- interrupted while Spark jobs run -----------------------------------------------------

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


def interrupted(spark, group, jobs, interrupts, call):
    """Runs call() on this (the main) thread, interrupting it as Ctrl-C does
    `interrupts` times, 0.15 s apart, once `jobs` jobs of the job group have
    started; the call must end with one KeyboardInterrupt, leaving no job, no
    thread of actions and no other interrupt handler behind."""
    import signal

    assert threading.current_thread() is threading.main_thread()  # where signals arrive
    sc = spark.sparkContext
    handler = signal.getsignal(signal.SIGINT)
    calling, ended, rescued = threading.Event(), threading.Event(), []

    def interrupt():
        deadline = time.time() + 60
        while len(sc.statusTracker().getJobIdsForGroup(group)) < jobs and time.time() < deadline:
            if ended.wait(0.05):
                return
        for _ in range(interrupts):  # the later ones while the first is being handled
            if calling.is_set():
                signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            time.sleep(0.15)
        # a watchdog: what is still running after a minute is cancelled (and
        # the test fails), so that a failure does not hang the run
        if not ended.wait(60):
            rescued.append(True)
            while not ended.wait(1):
                sc.cancelJobGroup(group)

    sc.setJobGroup(group, "interrupted actions")
    interrupter = threading.Thread(target=interrupt, daemon=True)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            calling.set()
            try:
                call()
            finally:
                calling.clear()
        assert not rescued, "the call returned only once its jobs were cancelled from outside"
        assert not [t.name for t in threading.enumerate() if t.name.startswith("zh-spark-action")]
        for _ in range(50):  # the status tracker learns of ended jobs a little later
            if not sc.statusTracker().getActiveJobsIds():
                break
            time.sleep(0.1)
        assert sc.statusTracker().getActiveJobsIds() == []
        # ... and none of their tasks runs on (a cancelled job's task may)
        for _ in range(150):
            if not running_tasks(sc):
                break
            time.sleep(0.1)
        assert running_tasks(sc) == 0
        assert signal.getsignal(signal.SIGINT) is handler
    finally:
        ended.set()
        interrupter.join(5)
        sc.setLocalProperty("spark.jobGroup.id", None)
        sc.setLocalProperty("spark.job.description", None)


@pytest.mark.parametrize("interrupts", [1, 2, 5])
def test_interrupts_stop_every_job_and_thread_and_raise_once(sbs, spark, interrupts):
    def stubborn():  # starts a further job whenever its job is cancelled
        for _ in range(4):
            try:
                slow_action(spark)()
            except Exception:
                time.sleep(0.5)

    # one frame per action: actions of one frame would wait for each other's plan
    actions = [stubborn, slow_action(spark), slow_action(spark)]
    interrupted(spark, "side-by-side-%d" % interrupts, 3, interrupts, lambda: sbs.run(actions, [0, 1, 2]))


def test_an_interrupted_learn_stops_its_statistics_jobs(spark):
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    learner = DataConstraintLearner(slow_frame(spark), ["a", "b"], ["a"], lambda status: None)
    interrupted(spark, "side-by-side-learn", 2, 2, lambda: learner.learn_constraints_v2(True, 0.5, 100, 2.0, 0.01))
