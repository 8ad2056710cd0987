"""The error-route helpers that replace hand-written C API blocks in the
modules (common/pyerrors.hpp): iterator_of / next_item, set_slot,
optional_attr and conversion_failed. Each raises what it should and passes
any other error on as it stands; set_slot keeps every reference counted, on
success and on failure."""
import sys

import numpy as np
import pytest


class Item:
    """A fresh object whose reference count the test alone holds."""


class IterRaises:
    def __init__(self, error):
        self.error = error

    def __iter__(self):
        raise self.error


class NextRaises:
    def __iter__(self):
        return self

    def __next__(self):
        raise ZeroDivisionError("next")


class Prop:
    @property
    def broken(self):
        raise ZeroDivisionError("property")

    @property
    def missing_inside(self):
        raise AttributeError("raised by the property")


class FloatRaises:
    def __float__(self):
        raise ZeroDivisionError("float")


# ---------------------------------------------------------------------------
# iterator_of / next_item
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    ([1, 2, 3], [1, 2, 3]),
    ((x for x in "ab"), ["a", "b"]),
    ({"k": 1}, ["k"]),
    ([], []),
])
def test_items_of_an_iterable(native, value, expected):
    assert native.error_route.items(value) == expected


@pytest.mark.parametrize("value, type_name", [(5, "int"), (None, "NoneType"), (Item(), "Item")])
def test_a_value_that_is_not_iterable_is_a_type_error_naming_it(native, value, type_name):
    with pytest.raises(TypeError) as info:
        native.error_route.items(value)
    assert str(info.value) == f"value must be an iterable of items, not {type_name}!"


@pytest.mark.parametrize("error", [ZeroDivisionError("iter"), MemoryError(),
                                   KeyboardInterrupt()])
def test_other_errors_of_iter_pass_through(native, error):
    with pytest.raises(type(error)) as info:
        native.error_route.items(IterRaises(error))
    assert info.value is error


def test_an_error_of_next_passes_through(native):
    with pytest.raises(ZeroDivisionError, match="next"):
        native.error_route.items(NextRaises())


# ---------------------------------------------------------------------------
# set_slot
# ---------------------------------------------------------------------------

def test_set_slot_moves_the_reference_into_the_list_and_releases_the_old_one(native):
    old, new = Item(), Item()
    items = [old, 1]
    old_count, new_count = sys.getrefcount(old), sys.getrefcount(new)
    native.error_route.set_slot(items, 0, new)
    assert items[0] is new
    assert sys.getrefcount(new) == new_count + 1
    assert sys.getrefcount(old) == old_count - 1


@pytest.mark.parametrize("container, index, error, message", [
    ([1, 2], 2, IndexError, "slot index 2 out of range for 2 items"),
    ([1, 2], -1, IndexError, "slot index -1 out of range for 2 items"),
    ({"a": 1}, 0, TypeError, "a slot is set in a list or a tuple, not in dict"),
    ("ab", 0, TypeError, "a slot is set in a list or a tuple, not in str"),
])
def test_a_refused_set_slot_releases_the_value(native, container, index, error, message):
    value = Item()
    before = sys.getrefcount(value)
    for _ in range(3):
        with pytest.raises(error) as info:
            native.error_route.set_slot(container, index, value)
        assert str(info.value) == message
        del info
    assert sys.getrefcount(value) == before


@pytest.mark.parametrize("kind", ["list", "tuple"])
def test_a_new_container_filled_through_set_slot_holds_one_reference_per_slot(native, kind):
    value = Item()
    before = sys.getrefcount(value)
    filled = native.error_route.filled(kind, 4, value, -1)
    assert type(filled).__name__ == kind and list(filled) == [value] * 4
    assert sys.getrefcount(value) == before + 4
    del filled
    assert sys.getrefcount(value) == before
    # A set that fails after some were stored: the half-filled container and
    # the value given to the failing set are both released.
    for _ in range(3):
        with pytest.raises(IndexError):
            native.error_route.filled(kind, 3, value, 3)
    assert sys.getrefcount(value) == before


def test_set_slot_of_an_object_array_cell(native):
    old, new = Item(), Item()
    cells = np.empty(2, dtype=object)
    cells[0] = old
    old_count, new_count = sys.getrefcount(old), sys.getrefcount(new)
    native.error_route.set_cell(cells, 0, new)
    native.error_route.set_cell(cells, 1, new)  # a cell that held None
    assert cells[0] is new and cells[1] is new
    assert sys.getrefcount(old) == old_count - 1
    assert sys.getrefcount(new) == new_count + 2
    del cells
    assert sys.getrefcount(new) == new_count


# ---------------------------------------------------------------------------
# optional_attr / conversion_failed
# ---------------------------------------------------------------------------

def test_optional_attr(native):
    assert native.error_route.optional_attr([], "append") is not None
    assert native.error_route.optional_attr(Prop(), "absent") is None
    # An AttributeError is what the helper expects, wherever it comes from.
    assert native.error_route.optional_attr(Prop(), "missing_inside") is None
    with pytest.raises(ZeroDivisionError, match="property"):
        native.error_route.optional_attr(Prop(), "broken")


@pytest.mark.parametrize("value, expected", [(-1.0, -1.0), (-1, -1.0), (2.5, 2.5),
                                             ("text", None), (None, None)])
def test_conversion_failed_only_with_an_error_pending(native, value, expected):
    assert native.error_route.float_or_none(value) == expected


def test_conversion_failed_keeps_an_unexpected_error(native):
    with pytest.raises(ZeroDivisionError, match="float"):
        native.error_route.float_or_none(FloatRaises())
    with pytest.raises(OverflowError):
        native.error_route.float_or_none(10 ** 400)
