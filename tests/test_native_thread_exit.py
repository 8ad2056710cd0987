"""The exit sections of common/python/thread_exit.hpp: a thread counts as
inside one while it runs the section's own code, not while it is inside a
call made through call_until_exit, also when sections nest through such
calls or the call raises."""


def test_sections_count_the_thread_once_and_calls_leave_them(native):
    t = native.thread_exit
    assert t.running() == 0
    assert t.counts_around(t.running) == [0, 1, 1, 1, 0, 1, 0]
    # a section entered again from within the call counts, and leaves
    assert t.counts_around(lambda: t.section_calling(t.running)) == [0, 1, 1, 1, 0, 1, 0]
    assert t.counts_around(lambda: t.section_calling(lambda: 1 / 0)) == [
        0, 1, 1, 1, "raised", 1, 0]
    assert t.running() == 0
