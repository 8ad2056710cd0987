"""common/python/thread_exit.hpp. Daemon threads that the interpreter ends
at exit while they are inside a C++ frame of ours stop there: the frame's
clean-ups (which would need the thread's Python state) never run and every
child exits with status 0. A thread counts once as inside exit sections,
however they nest, and leaves them on every way out."""
import sys
import textwrap

from helpers import run_child


def test_sections_count_the_thread_once(native):
    t = native.thread_exit
    assert t.running() == 0
    assert t.counts_around(t.running) == [0, 1, 1, 1, 1, 0]
    # a section entered again from within the call counts once, and leaves
    assert t.counts_around(lambda: t.counts_around(t.running)) == [0, 1, 1, 1, [1, 1, 1, 1, 1, 1], 0]
    assert t.counts_around(lambda: 1 / 0) == [0, 1, 1, 1, "raised", 0]
    assert t.running() == 0

def test_threads_ended_inside_our_frames_stop_there(native, exiting_children):
    assert native.thread_exit.stops_ended_threads()
    statuses, _ = exiting_children("""
        import time
        from _zh_native_tests import thread_exit
    """, """
        def work(k):
            # waiting with the GIL released, and running Python code
            thread_exit.call_in_frame(time.sleep, 0.002 * (k % 3))
            thread_exit.call_in_frame(sum, range(2000))
    """)
    assert statuses == [0] * 24, statuses


def test_closed_sections_stop_only_threads_entering_from_outside():
    # A thread inside a section when they close enters nested ones and leaves
    # (the closing wait ends with it); one entering later stops at the entry,
    # the GIL given up; the closing thread itself goes on.
    script = textwrap.dedent("""
        import threading
        from _zh_native_tests import thread_exit as t
        inside, go_on, seen, late = threading.Event(), threading.Event(), [], []

        def nested():
            inside.set()
            go_on.wait()
            return t.counts_around(t.running)

        first = threading.Thread(target=lambda: seen.append(t.counts_around(nested)), daemon=True)
        first.start()
        inside.wait()
        threading.Timer(0.1, go_on.set).start()
        t.close_sections(20000)
        first.join(5)
        assert seen == [[0, 1, 1, 1, [1, 1, 1, 1, 1, 1], 0]], seen
        latecomer = threading.Thread(target=lambda: late.append(t.counts_around(t.running)), daemon=True)
        latecomer.start()
        latecomer.join(0.3)
        assert latecomer.is_alive() and late == []
        assert t.counts_around(t.running) == [0, 1, 1, 1, 1, 0]
        print("ok")
    """)
    done = run_child([sys.executable, "-c", script], 120)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr[-3000:]
