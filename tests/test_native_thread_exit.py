"""common/python/thread_exit.hpp. Daemon threads that the interpreter ends
at exit while they are inside a C++ frame of ours stop there: the frame's
clean-ups (which would need the thread's Python state) never run and every
child exits with status 0. A thread counts once as inside exit sections,
however they nest, and leaves them on every way out."""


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
