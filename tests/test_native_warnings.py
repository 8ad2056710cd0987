"""The library's warnings: one category for the process, attributed to the
calling line (so the default filter shows each once per line while the
filters stay as they are), filtered or
made an error like any warning; and the flags that refuse a text."""
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.warnings import ZerinHalvoWarning


@pytest.fixture(scope="module")
def w(native):
    return native.warnings


def test_the_category_is_one_user_warning_class(w):
    assert issubclass(ZerinHalvoWarning, UserWarning)
    assert ZerinHalvoWarning.__module__ == "zerin_halvo_utils.warnings"
    assert ZerinHalvoWarning.__doc__
    # A module with its own copy of the helpers finds the same class.
    assert w.category() is ZerinHalvoWarning


def test_a_warning_names_the_calling_line_and_shows_once_per_line(w):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("default")
        for _ in range(3):
            w.warn("first place")  # one line, three calls
        w.warn("second place")
        w.warn_format("a\udcffb")  # a lone surrogate is told as it is
    assert [str(s.message) for s in seen] == [
        "first place", "second place", "value 'a\\udcffb' is taken as it is"]
    assert {s.category for s in seen} == {ZerinHalvoWarning}
    assert {s.filename for s in seen} == {__file__}


def test_a_filter_turns_it_into_an_error_or_silences_it(w):
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        with pytest.raises(ZerinHalvoWarning, match="stop here"):
            w.warn("stop here")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        w.warn("quiet")
    assert seen == []


@pytest.mark.parametrize("text", ["no", "False", "", "yes", "0"])
def test_a_flag_given_as_text_is_refused_by_name(w, text):
    with pytest.raises(TypeError) as caught:
        w.flag_truth(text, "optimise")
    message = str(caught.value)
    assert message.startswith("optimise must be True or False; got str " + repr(text))
    assert message.endswith("pass True or False")


@pytest.mark.parametrize("value, truth", [
    (True, True), (False, False), (1, True), (0, False), (None, False),
    (np.bool_(True), True), (np.bool_(False), False), (np.int64(0), False),
    (object(), True), ([], False), ([0], True),
])
def test_every_other_flag_value_is_taken_by_its_truth_without_a_word(w, value, truth):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert w.flag_truth(value, "debug") is truth


@pytest.mark.parametrize("value, truth", [(b"no", True), (b"", False), (bytearray(b"x"), True)])
def test_bytes_for_a_flag_are_taken_by_truth_with_a_warning(w, value, truth):
    with pytest.warns(ZerinHalvoWarning, match="debug is given as"):
        assert w.flag_truth(value, "debug") is truth


def test_a_copied_flag_is_kept_as_given_and_a_text_warns(w):
    with pytest.warns(ZerinHalvoWarning, match="is_favourable is given as str 'no'.*copied"):
        assert w.flag_copied("no", "is_favourable") == "no"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert w.flag_copied(False, "is_favourable") is False


def test_a_warning_of_a_library_module_is_the_same_category():
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil

    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        with pytest.raises(ZerinHalvoWarning, match="is_majority"):
            IndirectBiasUtil.compute_correlated_attr_distribution(
                pd.DataFrame({"a": [1]}), {}, {}, "a", [1, 2], b"yes")


@pytest.mark.parametrize("value", [True, 0, None, b"no", np.array([1, 2]), object()])
def test_a_flag_handed_on_is_not_read_here_but_for_a_text(w, value):
    """Kept as given for a reader that takes it by its truth value: only a
    text is refused here; bytes are the reader's to tell of, and a value
    without one truth value (an array) is not asked for it."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert w.refuse_text_flag(value, "progress_bar") is value
    with pytest.raises(TypeError, match="^progress_bar must be True or False; got str 'no'"):
        w.refuse_text_flag("no", "progress_bar")
