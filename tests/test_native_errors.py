"""The error route of the native layer (common/python/errors.hpp), exercised
through the C++ test module: what each helper raises, clears and keeps."""
import contextlib
import sys

import pytest


@pytest.fixture(scope="module")
def errors(native):
    return native.errors


class Unreadable:
    """An object whose every attribute read fails with its own error."""

    def __getattr__(self, name):
        raise LookupError("no " + name)


class RefusingMeta(type):
    def __instancecheck__(cls, value):
        raise ValueError("instance check refused")

    def __subclasscheck__(cls, value):
        raise ValueError("subclass check refused")


class Refusing(metaclass=RefusingMeta):
    pass


class FloatRefused:
    def __float__(self):
        raise ZeroDivisionError("no float")


# --- Raising ---------------------------------------------------------------

def test_a_failure_without_an_error_is_a_system_error_naming_the_call(errors):
    with pytest.raises(SystemError, match="^a Python C API call failed without setting an error$"):
        errors.steal_null_without_error()
    with pytest.raises(SystemError, match="^PyOS_double_to_string failed without setting"):
        errors.raise_pending_named("PyOS_double_to_string")


def test_a_pending_error_is_raised_as_it_stands(errors):
    error = KeyError("k")
    with pytest.raises(KeyError) as info:
        errors.raise_pending_with(error)
    assert info.value is error
    with pytest.raises(KeyError) as info:
        errors.raise_if_pending(error)
    assert info.value is error
    assert errors.raise_if_pending(None) is True


@pytest.mark.parametrize("as_handle", [False, True])
@pytest.mark.parametrize("message, text", [
    (b"plain", "plain"),
    ("caf\u00e9 \u2713".encode(), "caf\u00e9 \u2713"),
    (b"bad \xff byte", "bad \ufffd byte"),          # invalid UTF-8 replaced, not refused
    (b"nul\x00inside", "nul\x00inside"),            # the whole message, by its length
])
def test_raise_builds_the_message_from_its_bytes(errors, as_handle, message, text):
    with pytest.raises(ValueError) as info:
        errors.raise_message(ValueError, message, as_handle)
    assert info.value.args == (text,)


def test_raise_bare_and_raise_text(errors):
    with pytest.raises(StopIteration) as info:
        errors.raise_bare(StopIteration)
    assert info.value.args == ()
    lone = "name \udcff"  # a text with no UTF-8 form reaches the exception as it is
    with pytest.raises(TypeError) as info:
        errors.raise_text(TypeError, lone)
    assert info.value.args == (lone,)


# --- Ownership of results ----------------------------------------------------

@pytest.mark.parametrize("helper, pending, expected", [
    ("steal", None, SystemError),            # null without an error: the call is broken
    ("steal", OSError("disk"), OSError),
    ("steal_nullable", None, "empty"),       # null without an error: "nothing"
    ("steal_nullable", OSError("disk"), OSError),
    ("borrow", None, "empty"),               # a look-up that found nothing
    ("borrow", OSError("disk"), OSError),
])
def test_a_null_result_raises_the_pending_error_or_is_empty(errors, helper, pending, expected):
    if isinstance(expected, str):
        assert errors.null_result(helper, pending) == expected
        return
    with pytest.raises(expected) as info:
        errors.null_result(helper, pending)
    if pending is not None:
        assert info.value is pending


def test_owned_results_are_the_objects_and_failures_their_errors(errors):
    value = object()
    holder = type("Holder", (), {"x": value})()
    assert errors.steal_attr(holder, "x") is value
    assert errors.steal_nullable_attr(holder, "x") is value
    for steal in (errors.steal_attr, errors.steal_nullable_attr):
        with pytest.raises(LookupError, match="no y"):
            steal(Unreadable(), "y")
    assert errors.borrow_item({"k": value}, "k") is value
    assert errors.borrow_item({}, "k") == "empty"
    with pytest.raises(TypeError):  # an unhashable key: the look-up's own error
        errors.borrow_item({}, [])


# --- Status results ------------------------------------------------------------

@pytest.mark.parametrize("check", ["check_status", "check_int_status"])
def test_check_hands_back_a_status_and_raises_for_a_negative_one(errors, check):
    check = getattr(errors, check)
    assert check(0, None) == 0
    assert check(7, None) == 7  # a size is handed back
    error = IndexError("gone")
    for status in (-1, -2):
        with pytest.raises(IndexError) as info:
            check(status, error)
        assert info.value is error
    with pytest.raises(SystemError, match="failed without setting an error"):
        check(-1, None)


@pytest.mark.parametrize("convert, value, expected", [
    ("as_long_long", -1, -1),                    # -1 is a real value when no error is set
    ("as_long_long", 2 ** 63 - 1, 2 ** 63 - 1),
    ("as_long_long", 2 ** 63, OverflowError),
    ("as_long_long", "1", TypeError),
    ("as_double", -1.0, -1.0),
    ("as_double", 2, 2.0),
    ("as_double", FloatRefused(), ZeroDivisionError),
    ("as_double", None, TypeError),
])
def test_check_value_raises_only_when_an_error_is_pending(errors, convert, value, expected):
    convert = getattr(errors, convert)
    if isinstance(expected, type):
        with pytest.raises(expected):
            convert(value)
    else:
        assert convert(value) == expected


def test_is_instance_and_is_subclass_raise_the_checks_errors(errors):
    assert errors.is_instance(True, int) is True
    assert errors.is_instance("x", int) is False
    assert errors.is_subclass(bool, int) is True
    assert errors.is_subclass(str, int) is False
    with pytest.raises(ValueError, match="instance check refused"):
        errors.is_instance(1, Refusing)
    with pytest.raises(ValueError, match="subclass check refused"):
        errors.is_subclass(int, Refusing)
    with pytest.raises(TypeError):  # not a class
        errors.is_subclass(1, int)


# --- Expected errors -----------------------------------------------------------

class Stop(KeyboardInterrupt):
    pass


# (pending error, expected types, whether it matches)
EXPECTATIONS = [
    (TypeError("t"), (TypeError,), True),
    (KeyError("k"), (LookupError,), True),            # a subclass of the expected type
    (IndexError("i"), (KeyError, IndexError), True),  # any of several
    (ValueError("v"), (TypeError,), False),
    (ValueError("v"), (KeyError, IndexError), False),
    (MemoryError(), (TypeError,), False),
    (MemoryError(), (TypeError, ValueError), False),
    (KeyboardInterrupt(), (TypeError,), False),
    (KeyboardInterrupt(), (Exception,), False),       # not an Exception
    (Stop(), (Exception, ArithmeticError), False),
]


@pytest.mark.parametrize("pending, types, matches", EXPECTATIONS)
def test_pending_is_tests_without_clearing(errors, pending, types, matches):
    assert errors.pending_is(pending, types) == (matches, True, pending)


@pytest.mark.parametrize("pending, types, matches", EXPECTATIONS)
def test_clear_expected_clears_only_the_expected_error(errors, pending, types, matches):
    refs = sys.getrefcount(pending)
    if matches:
        assert errors.clear_expected(pending, types) is True
        assert sys.getrefcount(pending) == refs  # the cleared error is released
        return
    with pytest.raises(type(pending)) as info:  # MemoryError, KeyboardInterrupt pass through
        errors.clear_expected(pending, types)
    assert info.value is pending


def test_clear_expected_with_nothing_pending_is_a_system_error(errors):
    with pytest.raises(SystemError, match="failed without setting an error"):
        errors.clear_expected(None, (TypeError,))


# --- Clean-up that must not throw ---------------------------------------------

@contextlib.contextmanager
def unraisable():
    """What reaches sys.unraisablehook in the block: (type, message, object).
    Set inside the test: pytest puts its own hook in place for each test call."""
    seen = []
    hook = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append((u.exc_type, str(u.exc_value), u.object))
    try:
        yield seen
    finally:
        sys.unraisablehook = hook


def fails():
    raise OSError("close failed")


@pytest.mark.parametrize("how, fn, reported", [
    ("none", None, None),
    ("python", lambda: None, None),
    ("python", fails, (OSError, "close failed", "closing the test resource")),
    ("sets_error", None, (RuntimeError, "left pending", "closing the test resource")),
    ("std", None, (RuntimeError, "std failure", None)),
    ("builtin", None, (ValueError, "builtin failure", None)),
    ("other", None, (RuntimeError, "closing the test resource", None)),
])
@pytest.mark.parametrize("before", [None, "error"])
def test_run_cleanup_keeps_the_pending_error_and_reports_its_own(errors, how, fn, reported,
                                                                 before):
    pending = KeyError("on its way out") if before else None
    with unraisable() as seen:
        assert errors.run_cleanup(pending, how, fn) is pending  # the same error, or still none
    assert seen == ([] if reported is None else [reported])


def test_run_cleanup_passes_a_keyboard_interrupt_of_the_cleanup_to_the_hook(errors):
    def interrupted():
        raise KeyboardInterrupt

    pending = ValueError("first")
    with unraisable() as seen:
        assert errors.run_cleanup(pending, "python", interrupted) is pending
    assert [u[0] for u in seen] == [KeyboardInterrupt]
