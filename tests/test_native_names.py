"""The refusal of names that are not among those available
(common/python/names.hpp): every missing name once, in order, the first few
with the name the caller likely meant (difflib's choice), the rest counted."""
import difflib
import random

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
    # a nested record's field as pandas' json_normalize names it, and back
    ("age", ["income", "customer.age"], " (did you mean 'customer.age'?)"),
    ("customer.age", ["income", "Age"], " (did you mean 'Age'?)"),
    ("customer.age", ["age.profile", "agent"], ""),       # not the last part
    ("order.", ["x.", "y"], ""),                          # an empty last part
])
def test_close_name_hint(names, name, available, hint):
    assert names.close_name_hint(name, available) == hint


def difflib_hint(name, available):
    """The hint as Python's own tools give it: the first text the same but
    for case, else difflib.get_close_matches' pick."""
    texts = [a for a in available if isinstance(a, str)]
    same = [t for t in texts if t.casefold() == name.casefold()]
    close = same[:1] or difflib.get_close_matches(name, texts, 1)
    return " (did you mean {!r}?)".format(close[0]) if close else ""


def hint_cases():
    """Names and available texts drawn from a small alphabet, so that many
    are close, of equal ratio or the same but for case: ASCII, characters
    beyond Latin-1, ones that fold to ASCII (the Kelvin sign, the long s, the
    sharp s), and names of 200 characters or more, where difflib leaves the
    frequent characters out of its index."""
    rng = random.Random(5)
    short = "abcdeAB_1\u00df\u017fK\u212a\u00e9\u4e2d\u4e2e"
    cases = []
    for number in range(1500):
        alphabet, longest = (short, 8) if number < 1300 else ("abcde", 260)
        word = lambda: "".join(rng.choice(alphabet) for _ in range(rng.randint(0, longest)))
        available = [word() for _ in range(rng.randint(0, 30))]
        name = word()
        if available and rng.random() < 0.3:  # one character off an available name
            name = rng.choice(available)[:-1] + rng.choice(short)
        if name not in available:
            cases.append((name, available))
    return cases


def test_close_name_is_difflibs_choice(names):
    differ = [(name, available) for name, available in hint_cases()
              if names.close_name_hint(name, available) != difflib_hint(name, available)]
    assert differ == []


def test_many_missing_names_first_few_hinted_the_rest_counted(names):
    columns = ["feature_%05d" % i for i in range(2000)]
    wanted = ["feature_00001", "featrue_00002", "FEATURE_00003"] + [
        "%05d_extra" % i for i in range(7)] + ["featrue_00002"]
    with pytest.raises(KeyError) as e:
        names.require_names(wanted, columns, "features", "the frame")
    assert e.value.args[0] == (
        "features names columns that are not in the frame: "
        "'featrue_00002' (did you mean 'feature_00002'?), "
        "'FEATURE_00003' (did you mean 'feature_00003'?), "
        "'00000_extra', '00001_extra', '00002_extra', ... and 4 more")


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
