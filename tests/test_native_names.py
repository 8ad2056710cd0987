"""The refusal of names that are not among those available
(common/python/names.hpp): every missing name once, in order, with the
name the caller likely meant."""
import pytest


@pytest.fixture(scope="module")
def names(native):
    return native.names


@pytest.mark.parametrize("name, available, hint", [
    ("incme", ["age", "income"], " (did you mean 'income'?)"),
    ("AGE", ["age", "income"], " (did you mean 'age'?)"),   # case alone
    ("zzz", ["age", "income"], ""),                         # nothing close
    (3, ["age", 3.5], ""),                                  # not a text
    ("agee", ["age", 1, None], " (did you mean 'age'?)"),   # other names passed over
])
def test_close_name_hint(names, name, available, hint):
    assert names.close_name_hint(name, available) == hint


def test_missing_names_in_order_each_once(names):
    assert names.missing_names(["b", "a", "b", "c", 1], {"a": 0, 1: 0}) == ["b", "c"]


def test_require_names_refusal_names_argument_place_and_hints(names):
    assert names.require_names(["age"], ["age", "income"], "features", "training_data")
    with pytest.raises(KeyError) as e:
        names.require_names(["incme", "age", "zip"], ["age", "income"], "feature_columns",
                            "training_data")
    assert e.value.args[0] == ("feature_columns names columns that are not in training_data: "
                               "'incme' (did you mean 'income'?), 'zip'")


@pytest.mark.parametrize("wanted, available", [(5, ["a"]), (["a"], 5), ([["x"]], ["a"])])
def test_bad_containers_raise_python_errors(names, wanted, available):
    with pytest.raises(TypeError):
        names.require_names(wanted, available, "features", "the frame")
