"""Numbers and booleans held by pyarrow read as their plain pandas column,
in one pass of pyarrow's: every integer width and sign, booleans, with and
without missing values, in one chunk or several, empty."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

INTEGERS = [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.uint8(), pa.uint16(), pa.uint32(),
            pa.uint64()]


def held(chunks, arrow_type):
    """A pyarrow-backed Series of the chunks, with labels and a name of its own."""
    array = pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks, type=arrow_type))
    return pd.Series(array, index=pd.RangeIndex(len(array)) * 2 + 7, name="n")


def expected(values, arrow_type):
    """What the plain form holds: numpy's dtype without a missing value, the
    nullable dtype of the same width with one."""
    numpy_dtype = np.dtype(arrow_type.to_pandas_dtype())
    if any(v is None for v in values):
        name = "boolean" if numpy_dtype.kind == "b" else str(numpy_dtype).capitalize().replace("Ui", "UI")
        return pd.array(values, dtype=name)
    return np.array(values, dtype=numpy_dtype)


CASES = []
for arrow_type in INTEGERS:
    top = 2 ** (arrow_type.bit_width - (0 if pa.types.is_unsigned_integer(arrow_type) else 1)) - 1
    CASES += [(arrow_type, [[0, top], [3]]), (arrow_type, [[top, None], [None, 1]])]
CASES += [(pa.bool_(), [[True, False], [True]]), (pa.bool_(), [[True, None], [False]]),
          (pa.int64(), []), (pa.bool_(), [[], []])]


@pytest.mark.parametrize("arrow_type, chunks", CASES,
                         ids=["{}-{}".format(t, i) for i, (t, _) in enumerate(CASES)])
def test_pyarrow_numbers_read_as_their_plain_column(native, arrow_type, chunks):
    dtypes = native.dtypes
    column = held(chunks, arrow_type)
    values = [v for chunk in chunks for v in chunk]
    for _ in range(2):  # the column itself is not changed by a reading
        plain = dtypes.as_keyed_values(column)
        pd.testing.assert_series_equal(
            plain, pd.Series(expected(values, arrow_type), index=column.index, name="n"))
    assert column.dtype == pd.ArrowDtype(arrow_type)
