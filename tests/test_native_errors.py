"""The error route of the native layer (common/pyerrors.hpp), exercised
through the C++ test module: what each helper raises, clears and keeps."""
import pytest


@pytest.fixture(scope="module")
def errors(native):
    return native.errors


def test_a_failure_without_an_error_is_a_system_error_naming_the_call(errors):
    with pytest.raises(SystemError, match="a Python C API call failed without setting an error"):
        errors.steal_null_without_error()
