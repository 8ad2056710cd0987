// Reading the values of a pyarrow array natively, from the buffers pyarrow
// gives through the buffer protocol (Array.buffers()), in one pass.
#pragma once

#include "python/errors.hpp"

#include <pybind11/pybind11.h>

#include "values/values.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace zh {

namespace arrow {
struct Chunk;
}

// The numbers of `arrow` (a pyarrow Array or ChunkedArray of integers of any
// width and sign, or of float32/float64) as a new numpy array of float64
// (float32 for float32 values), NaN where a value is missing: the array
// pyarrow's to_pandas gives for floats. With `exact_only`, integers are read
// only when float64 holds every one of them exactly (all below 2**53 in
// magnitude): a null object otherwise, and for any other type.
py::object arrow_floats(const py::object &arrow, bool exact_only);

// The numbers of a pyarrow array of integers or float32/float64 read where
// they lie, for a reader that skips the missing rows: held in one chunk with
// a missing value, a numpy array over pyarrow's own data buffer (no copy,
// read-only); held in several chunks, with or without a missing value, the
// chunks' data copied one after the other into one new numpy array of the
// same type (as arrow_numbers_joined), with no NaN written. A missing
// value's slot holds whatever the buffer does, so `gaps` (resized to the
// rows) is set to 1 for each missing row when there is one, and a reader
// must skip those. A null object, `gaps` untouched, for any other array
// (another type, one chunk without a missing value).
py::object arrow_numbers_in_place(const py::object &arrow, std::vector<uint8_t> &gaps);

// The missing rows of a chunk of numbers read where it lies, as its
// validity bitmap marks them (row i missing where bit `offset` + i of `bits`
// is clear; `owner` holds the buffer): no bitmap (`bits` null) when no row
// is missing. A missing row's slot holds whatever the data buffer does.
struct ChunkNulls {
    py::object owner;
    const uint8_t *bits = nullptr;
    py::ssize_t offset = 0, length = 0;
    py::ssize_t count = 0;  // the missing rows
    // out[i] = 1 for each missing row, 0 for each other (`length` entries
    // written, eight at a time).
    void mark(uint8_t *out) const;
};

// One chunk of a column of numbers read where it lies: its numbers (a numpy
// array over pyarrow's data buffer, read-only), its missing rows and the row
// of the whole column it starts at.
struct NumberChunk {
    py::object numbers;
    ChunkNulls nulls;
    py::ssize_t first = 0;
};

// The chunks of a pyarrow ChunkedArray of integers or float32/float64 held
// in several chunks of many rows each (as a parquet file's row groups are
// read), each read in place; empty for any other array (one chunk, chunks
// of a few rows each, another type), which a reader reads whole.
std::vector<NumberChunk> arrow_number_chunks(const py::object &arrow);

// The numbers of a pyarrow ChunkedArray of integers or float32/float64 held
// in several chunks without a missing value, as one new numpy array of the
// same type, each chunk's data copied in one memcpy (pyarrow's own
// to_numpy of a chunked array takes some twenty times as long). A null
// object for any other array.
py::object arrow_numbers_joined(const py::object &arrow);

// The elements of the rows `keep` marks (`rows` entries, 1 for a row kept,
// `kept` of them) of a pyarrow array or chunked array of integers or
// float32/float64, copied natively in row order into a new numpy array of
// their own type (what pyarrow's filter of those rows holds, a NaN among
// them a value as it is there). A null object for any other array, one
// of another length, or when a kept row is missing: the caller filters.
py::object arrow_numbers_kept(const py::object &arrow, const uint8_t *keep, py::ssize_t rows,
                              py::ssize_t kept);

// The chunks of a pyarrow ChunkedArray of int64 numbers held in several
// chunks without a missing value, read in place: `held` keeps each chunk's
// buffers, and the spans of their data (one per chunk, in row order) are
// returned. Nothing, `held` untouched, for any other array.
std::optional<std::vector<SpannedValues<int64_t>::Span>> arrow_int64_spans(
    const py::object &arrow, std::vector<arrow::Chunk> &held);

// Sets null[k] to 1 for every row of the pyarrow array or chunked array
// `arrow` that its validity bitmap marks missing (pandas' isna of a
// pyarrow-backed column); `null` has `size` entries, and an array of another
// length is a ValueError. False, having marked nothing, when a chunk with
// missing values has no bitmap (a null-typed or union array): the caller
// then asks pandas.
bool arrow_null_marks(const py::object &arrow, uint8_t *null, py::ssize_t size);

namespace arrow {

// The chunks of a ChunkedArray, or the Array itself as its one chunk.
std::vector<py::object> chunks_of(const py::object &arrow);

// One buffer of a chunk, read through the buffer protocol; null data when
// pyarrow gives None (no validity bitmap: no missing value).
struct Bytes {
    py::object owner;
    const uint8_t *data = nullptr;
    py::ssize_t size = 0;

    explicit Bytes(const py::handle &buffer) {
        if (buffer.is_none()) return;
        owner = py::reinterpret_borrow<py::object>(buffer);
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(buffer).request();
        data = static_cast<const uint8_t *>(info.ptr);
        size = info.size * info.itemsize;
    }
};

// A chunk's position, length and buffers, their sizes checked against what
// the rows read from them need.
struct Chunk {
    py::ssize_t offset = 0, length = 0;
    std::vector<Bytes> buffers;

    Chunk(const py::object &chunk, size_t expected) {
        offset = chunk.attr("offset").cast<py::ssize_t>();
        length = static_cast<py::ssize_t>(py::len(chunk));
        for (py::handle buffer : chunk.attr("buffers")()) buffers.emplace_back(buffer);
        if (buffers.size() < expected || offset < 0 || length < 0)
            raise(PyExc_ValueError, "a pyarrow array's buffers do not match its type");
        const bool missing = chunk.attr("null_count").cast<py::ssize_t>() > 0;
        if (missing && !buffers[0].data)
            raise(PyExc_ValueError, "a pyarrow array with missing values has no validity bitmap");
        require_bytes(buffers[0], (offset + length + 7) / 8);
    }
    static void require_bytes(const Bytes &bytes, py::ssize_t needed) {
        if (bytes.data && bytes.size < needed)
            raise(PyExc_ValueError, "a pyarrow array's buffer is shorter than its rows");
    }
    bool valid(py::ssize_t i) const {
        const uint8_t *bits = buffers[0].data;
        if (!bits) return true;
        const py::ssize_t at = offset + i;
        return (bits[at >> 3] >> (at & 7)) & 1;
    }
};

}  // namespace arrow

}  // namespace zh
