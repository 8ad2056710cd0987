"""Reference ownership of the native layer's helpers
(common/python/errors.hpp, common/python/ops.hpp, the argument rules): a
helper keeps no reference it was not meant to keep and drops none it does not
own, on success and on failure.
Counted twice: inside the C++ test module around one helper call, and from
Python as the sys.getrefcount of a test object before and after repeated
calls."""
import sys

import pytest


class Tracked:
    """A test object: `me` is itself (a new reference to it through getattr),
    comparing it gives itself back, and its truth value fails."""

    @property
    def me(self):
        return self

    def __eq__(self, other):
        return self

    __hash__ = object.__hash__

    def __bool__(self):
        raise ZeroDivisionError("no truth value")

    def __float__(self):
        raise ZeroDivisionError("no float")


class Unhashable(Tracked):
    __hash__ = None


class Refusing:
    def __contains__(self, value):
        raise ZeroDivisionError("contains")


def takes(*args, **kwargs):
    return None


def refuses(*args):
    raise ZeroDivisionError("call")


@pytest.mark.parametrize("helper", ["steal", "steal_nullable", "borrow", "item"])
def test_a_held_result_owns_one_reference_and_gives_it_back(native, helper):
    assert native.ownership.deltas(helper, Tracked()) == (1, 0)


# (what the call does, the object it is given, the call, the error it raises)
CALLS = [
    ("steal of a new reference", Tracked, lambda n, o: n.errors.steal_attr(o, "me"), None),
    ("steal of a failed call", Tracked, lambda n, o: n.errors.steal_attr(o, "missing"),
     AttributeError),
    ("steal_nullable", Tracked, lambda n, o: n.errors.steal_nullable_attr(o, "me"), None),
    ("borrow of a dict item", Tracked, lambda n, o: n.errors.borrow_item({"k": o}, "k"), None),
    ("borrow of a missing key", Tracked, lambda n, o: n.errors.borrow_item({}, o), None),
    ("held, then a failed check", Tracked,
     lambda n, o: n.ownership.hold_then_fail(o, OSError("fails")), OSError),
    ("held across a clean-up", Tracked,
     lambda n, o: n.ownership.hold_across_cleanup(o, OSError("pending"), takes), None),
    ("a pending error kept by a clean-up", lambda: KeyError("pending"),
     lambda n, o: n.errors.run_cleanup(o, "none", None), None),
    ("an expected error cleared", lambda: TypeError("expected"),
     lambda n, o: n.errors.clear_expected(o, (TypeError,)), None),
    ("the arguments of a call", Tracked, lambda n, o: n.operations.fast_call2(takes, o, o), None),
    ("the arguments of a failed call", Tracked,
     lambda n, o: n.operations.fast_call2(refuses, o, o), ZeroDivisionError),
    ("keyword arguments", Tracked,
     lambda n, o: n.operations.fast_call_keyword(takes, o, o, "b"), None),
    ("an item", Tracked, lambda n, o: n.operations.item({"k": o}, "k"), None),
    ("a missing item", Tracked, lambda n, o: n.operations.item({}, o), KeyError),
    ("an unhashable value", Unhashable, lambda n, o: n.operations.try_hash(o), None),
    ("a comparison whose result has no truth value", Tracked,
     lambda n, o: n.operations.compare_truth(o, o, "=="), ZeroDivisionError),
    ("the same through rich_compare", Tracked,
     lambda n, o: n.operations.rich_compare(o, 1, "=="), ZeroDivisionError),
    ("a failed truth value", Tracked, lambda n, o: n.operations.truthy(o), ZeroDivisionError),
    ("a failed membership test", Tracked,
     lambda n, o: n.operations.contains(Refusing(), o), ZeroDivisionError),
    ("a refused argument", Tracked,
     lambda n, o: n.arguments.require("list", o, "values"), TypeError),
    ("a number that fails its conversion", Tracked,
     lambda n, o: n.arguments.number_arg(o, "alpha"), ZeroDivisionError),
    ("an int out of range", lambda: 2 ** 70 + 1,
     lambda n, o: n.arguments.int64_of(o, "n_parts"), ValueError),
]


@pytest.mark.parametrize("make, call, raises", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_no_reference_is_kept_or_dropped(native, make, call, raises):
    obj = make()

    def run():
        try:
            call(native, obj)
        except BaseException as e:
            if raises is None or not isinstance(e, raises):
                raise
        else:
            assert raises is None, f"{raises.__name__} not raised"

    run()  # anything cached on a first call is cached now
    before = sys.getrefcount(obj)
    for _ in range(20):
        run()
    assert sys.getrefcount(obj) == before
