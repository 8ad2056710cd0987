"""The import cache of the native layer (common/python/import_cache.hpp),
driven through the C++ test module: one object per member for the process,
the failure texts of zh::import, a failed load tried again, no reference kept
per access."""
import importlib
import json
import sys

import pytest


@pytest.fixture(scope="module")
def cache(native):
    return native.import_cache


def test_a_member_loads_once_and_is_the_library_object(cache):
    first, second = cache.json_dumps_twice()
    assert first is second is json.dumps


def test_a_member_of_an_attribute(cache):
    from zerin_halvo_utils.drift.batch.util.constants import ColumnType

    assert cache.nested_member() is ColumnType.CATEGORICAL


def test_an_entry_loads_its_object_once(cache):
    got = cache.load("json", "loads", times=3)
    assert got == [json.loads] * 3
    assert cache.load("os.path") == [sys.modules["os.path"]]


@pytest.mark.parametrize(
    "path, name, error, text",
    [
        ("zh_no_such_module", None, ModuleNotFoundError,
         "_zh_native_tests needs zh_no_such_module, which is not installed"),
        ("zerin_halvo_utils.no_such_platform_module", None, ModuleNotFoundError,
         "_zh_native_tests needs the platform module zerin_halvo_utils.no_such_platform_module, "
         "which is not installed (it is not part of zerin-halvo-utils); outside the platform, "
         "install the stand-ins: pip install ./standins (see the README)"),
        ("json", "no_such_name", AttributeError, "no_such_name"),
    ],
)
def test_a_missing_module_or_attribute_is_told_as_zh_import_tells_it(cache, path, name, error, text):
    with pytest.raises(error) as caught:
        cache.load(path, name)
    assert text in str(caught.value)
    if error is ModuleNotFoundError:
        # after initialisation the original error is the cause
        assert isinstance(caught.value.__cause__, ModuleNotFoundError)


def test_a_missing_library_names_its_extra(cache, monkeypatch):
    monkeypatch.setitem(sys.modules, "jenkspy", None)  # import jenkspy fails
    with pytest.raises(ImportError) as caught:
        cache.load("jenkspy")
    assert str(caught.value) == (
        '_zh_native_tests needs jenkspy, which is not installed: '
        'pip install "zerin-halvo-utils[fairness]"')


def test_a_loaded_member_is_kept_even_when_the_attribute_is_replaced(cache, monkeypatch):
    original = json.loads
    first, second = cache.load_around(
        "json", "loads", lambda: monkeypatch.setattr(json, "loads", lambda text: None))
    assert first is second is original


def test_a_failed_load_is_tried_again(cache, tmp_path, monkeypatch):
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "zh_made_later", raising=False)

    def create():
        (tmp_path / "zh_made_later.py").write_text("VALUE = 7\n")
        importlib.invalidate_caches()

    error, module = cache.load_around("zh_made_later", None, create)
    assert isinstance(error, ModuleNotFoundError)
    assert module.VALUE == 7
    sys.modules.pop("zh_made_later", None)


def test_if_present_gives_none_for_what_is_missing(cache, tmp_path, monkeypatch):
    assert cache.if_present("json", "dumps") == (json.dumps, json.dumps)
    assert cache.if_present("zh_no_such_module") == (None, None)
    assert cache.if_present("json", "no_such_name") == (None, None)
    # anything but a missing module or name passes through
    monkeypatch.syspath_prepend(str(tmp_path))
    (tmp_path / "zh_raises_on_import.py").write_text("1 / 0\n")
    with pytest.raises(ZeroDivisionError):
        cache.if_present("zh_raises_on_import")


def test_repeated_access_keeps_no_reference(cache):
    cache.read_many(1)
    before = sys.getrefcount(json.dumps)
    cache.read_many(10000)
    after = sys.getrefcount(json.dumps)
    assert after == before


def test_own_objects_are_kept_by_name(cache):
    marker = object()
    before = sys.getrefcount(marker)
    cache.keep_own("marker", marker)
    assert cache.own("marker") is marker
    kept = sys.getrefcount(marker)
    assert kept == before + 1  # kept for the process
    replacement = object()
    cache.keep_own("marker", replacement)
    assert cache.own("marker") is replacement
    released = sys.getrefcount(marker)
    assert released == before  # the replaced one is released
    with pytest.raises(SystemError, match="kept no object 'never_kept'"):
        cache.own("never_kept")
