"""The argument rules of the native layer (common/python/arguments.hpp):
what each accepts, and the error that names the argument otherwise."""
import collections
import enum

import numpy as np
import pandas as pd
import pytest


@pytest.fixture(scope="module")
def args(native):
    return native.arguments


class MyList(list):
    pass


class MyFrame(pd.DataFrame):
    pass


@pytest.mark.parametrize("kind, value", [
    ("list", []), ("list", MyList()), ("list", None),
    ("dict", {}), ("dict", collections.OrderedDict()), ("dict", None),
    ("str", ""), ("str", "x"), ("str", None),
])
def test_require_accepts_the_type_its_subclasses_and_none(args, kind, value):
    assert args.require(kind, value, "features") is True


@pytest.mark.parametrize("kind, value, got", [
    ("list", (1,), "tuple"),
    ("list", np.array([1]), "numpy.ndarray"),
    ("dict", [("a", 1)], "list"),
    ("dict", pd.Series({"a": 1}, dtype=object), "Series"),
    ("str", b"x", "bytes"),
    ("str", 1, "int"),
])
def test_require_refuses_naming_the_argument(args, kind, value, got):
    with pytest.raises(TypeError) as info:
        args.require(kind, value, "features")
    assert str(info.value) == f"Argument 'features' must be of type {kind}, not {got}."


def test_require_data_frame(args):
    assert args.require_data_frame(pd.DataFrame({"a": [1]}), "payload") is True
    assert args.require_data_frame(MyFrame(), "payload") is True
    foreign = type("DataFrame", (), {"__module__": "pyspark.sql.dataframe"})()
    other = type("DataFrame", (), {"__module__": "polars"})()
    for value, got in [({"a": [1]}, "dict"), (None, "NoneType"), (pd.Series([1]), "Series"),
                       (foreign, "pyspark.sql.dataframe.DataFrame (a Spark frame: its .toPandas() "
                                 "collects its rows into a pandas DataFrame)"),
                       (other, "polars.DataFrame")]:
        with pytest.raises(TypeError) as info:
            args.require_data_frame(value, "payload")
        assert str(info.value) == f"payload must be a pandas DataFrame; got {got}"
    assert args.type_name(np.float64(1)) == "numpy.float64"


def test_the_stand_ins_give_the_rule_of_a_column_list_in_the_librarys_words(args):
    # one text of the library for every module's refusal of a column list,
    # and one of the stand-ins, which must read the same
    from zerin_halvo_utils.standin_messages import column_list_rule

    for name in ["feature_columns", "'columns'", "co_related_attributes", "", "naïve"]:
        assert args.column_list_rule(name) == column_list_rule(name) == \
            name + " must be a list of column names"


class FloatRefused:
    def __float__(self):
        raise ZeroDivisionError("no float")


class Color(enum.IntEnum):
    RED = 7


@pytest.mark.parametrize("value, expected", [
    (1.5, 1.5), (2, 2.0), ("2.5", 2.5), (np.float32(0.5), 0.5), (True, 1.0),
    ("x", ValueError), (None, TypeError), (FloatRefused(), ZeroDivisionError),
])
def test_to_float_is_pythons_float(args, value, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            args.to_float(value)
    else:
        out = args.to_float(value)
        assert type(out) is float and out == expected


@pytest.mark.parametrize("value, expected", [
    (1.5, 1.5), (-1.0, -1.0), (3, 3.0), (-1, -1.0), (np.int64(4), 4.0), (Color.RED, 7.0),
])
def test_number_arg_converts_numbers(args, value, expected):
    assert args.number_arg(value, "alpha") == expected


@pytest.mark.parametrize("value, error, message", [
    (None, TypeError, "Argument 'alpha' must be a number, not NoneType."),
    ("3", TypeError, "Argument 'alpha' must be a number, not str."),
    ([1.0], TypeError, "Argument 'alpha' must be a number, not list."),
    (FloatRefused(), ZeroDivisionError, "no float"),  # the value's own error passes through
    (2 ** 1100, OverflowError, None),
])
def test_number_arg_refuses_naming_the_argument(args, value, error, message):
    with pytest.raises(error) as info:
        args.number_arg(value, "alpha")
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("value, expected", [
    (0, 0), (-1, -1), (2 ** 63 - 1, 2 ** 63 - 1), (-2 ** 63, -2 ** 63), (Color.RED, 7),
])
def test_int64_of_takes_whole_numbers(args, value, expected):
    assert args.int64_of(value, "n_parts") == expected


@pytest.mark.parametrize("value, error, message", [
    (True, TypeError, "'n_parts' must be an integer, not bool"),
    (1.0, TypeError, "'n_parts' must be an integer, not float"),
    (np.int64(3), TypeError, "'n_parts' must be an integer, not numpy.int64"),
    (None, TypeError, "'n_parts' must be an integer, not NoneType"),
    ("1", TypeError, "'n_parts' must be an integer, not str"),
    (2 ** 63, ValueError, "'n_parts' must fit in 64 bits, not 9223372036854775808"),
    (-2 ** 63 - 1, ValueError, "'n_parts' must fit in 64 bits, not -9223372036854775809"),
])
def test_int64_of_refuses_naming_the_value(args, value, error, message):
    with pytest.raises(error) as info:
        args.int64_of(value, "n_parts")
    assert str(info.value) == message


@pytest.mark.parametrize("names, message", [
    (["age", "city", "age"], "features names the column 'age' more than once: list each column once"),
    # any iterable, read once; the first name repeated is the one told
    (iter(["b", "a", "a", "b"]), "features names the column 'a' more than once"),
    ((1, 2.0, 3, 2), "features names the column 2 more than once"),
    # a whole number too long to write out is shortened, not a failure of its own
    ([10 ** 5000, 10 ** 5000], "features names the column 10000000…00000000 (5001 digits) more than once"),
])
def test_a_column_named_twice_is_refused_by_name(args, names, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        args.require_each_column_once(names, "features")


@pytest.mark.parametrize("names", [[], ["age", "city"], ["a", ["a"], ["a"]], ("a", "A")])
def test_columns_named_once_pass(args, names):
    # names that cannot be set members are left to the frame's lookup
    assert args.require_each_column_once(names, "features") is True
