#include "values/arrow_buffers.hpp"

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace zh {

using arrow::Chunk;

namespace arrow {

std::vector<py::object> chunks_of(const py::object &arrow) {
    std::vector<py::object> out;
    py::object chunks = py::getattr(arrow, "chunks", py::none());
    if (chunks.is_none()) {
        out.push_back(arrow);
        return out;
    }
    for (py::handle chunk : chunks) out.push_back(py::reinterpret_borrow<py::object>(chunk));
    return out;
}

}  // namespace arrow

namespace {

constexpr double kExactUpTo = 9007199254740992.0;  // 2**53

// Rows of one chunk of numbers of type T into `out`; false when a value is
// not exact in a double and `exact_only` asks for that.
template <typename T, typename Out>
bool read_numbers(const Chunk &chunk, Out *out, bool exact_only) {
    Chunk::require_bytes(chunk.buffers[1],
                         (chunk.offset + chunk.length) * static_cast<py::ssize_t>(sizeof(T)));
    if (!chunk.buffers[1].data && chunk.length > 0)
        raise(PyExc_ValueError, "a pyarrow array of numbers has no data buffer");
    const T *values = reinterpret_cast<const T *>(chunk.buffers[1].data) + chunk.offset;
    // Every slot first, in a loop without a branch (a missing value's slot
    // holds whatever its buffer does), then NaN where the bitmap says missing.
    // A 64-bit integer past 2**53 is only noted here: a flag or'ed in, not
    // a chain of comparisons from one row to the next.
    constexpr bool kWide = std::is_integral_v<T> && sizeof(T) == 8;
    bool past = false;
    for (py::ssize_t i = 0; i < chunk.length; ++i) {
        T v;
        std::memcpy(&v, values + i, sizeof(T));
        out[i] = static_cast<Out>(v);
        if constexpr (kWide) past |= std::fabs(static_cast<double>(out[i])) >= kExactUpTo;
    }
    const Out nan = std::numeric_limits<Out>::quiet_NaN();
    const uint8_t *bits = chunk.buffers[0].data;
    for (py::ssize_t i = 0; bits && i < chunk.length;) {
        const py::ssize_t at = chunk.offset + i;
        // A whole byte of present values is passed at once.
        if ((at & 7) == 0 && i + 8 <= chunk.length && bits[at >> 3] == 0xFF) {
            i += 8;
            continue;
        }
        if (!chunk.valid(i)) out[i] = nan;
        ++i;
    }
    bool exact = true;
    if constexpr (kWide) {
        // Past 2**53 in a missing value's slot tells nothing: looked at again.
        for (py::ssize_t i = 0; past && i < chunk.length && exact; ++i)
            exact = std::isnan(out[i]) || std::fabs(static_cast<double>(out[i])) < kExactUpTo;
    }
    return exact || !exact_only;
}

// Reads every chunk with read_numbers<T>; false as read_numbers.
template <typename T, typename Out>
bool read_chunks(const std::vector<py::object> &chunks, Out *out, bool exact_only) {
    for (const py::object &chunk : chunks) {
        Chunk read(chunk, 2);
        if (!read_numbers<T>(read, out, exact_only)) return false;
        out += read.length;
    }
    return true;
}

py::ssize_t total_length(const std::vector<py::object> &chunks) {
    py::ssize_t n = 0;
    for (const py::object &chunk : chunks) n += static_cast<py::ssize_t>(py::len(chunk));
    return n;
}

py::array new_array(py::ssize_t n, const py::handle &dtype) {
    return py::reinterpret_steal<py::array>(
        zh::imports().numpy.empty()(n, py::arg("dtype") = dtype).release());
}

}  // namespace

bool arrow_null_marks(const py::object &arrow, uint8_t *null, py::ssize_t size) {
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    if (total_length(chunks) != size)
        raise(PyExc_ValueError, "a pyarrow column of " + std::to_string(total_length(chunks)) +
                                    " rows among " + std::to_string(size) + " rows");
    for (const py::object &chunk : chunks) {
        if (chunk.attr("null_count").cast<py::ssize_t>() == 0) continue;
        if (py::list(chunk.attr("buffers")())[0].is_none()) return false;
    }
    for (const py::object &chunk : chunks) {
        const py::ssize_t length = static_cast<py::ssize_t>(py::len(chunk));
        if (chunk.attr("null_count").cast<py::ssize_t>() > 0) {
            Chunk read(chunk, 1);
            for (py::ssize_t i = 0; i < length; ++i)
                if (!read.valid(i)) null[i] = 1;
        }
        null += length;
    }
    return true;
}

py::object arrow_floats(const py::object &arrow, bool exact_only) {
    const std::string type = str_of(arrow.attr("type"));
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    const py::ssize_t n = total_length(chunks);
    if (type == "float") {
        py::array out = new_array(n, zh::imports().numpy.float32());
        read_chunks<float>(chunks, static_cast<float *>(out.mutable_data()), false);
        return out;
    }
    py::array out = new_array(n, zh::imports().numpy.float64());
    double *data = static_cast<double *>(out.mutable_data());
    bool read = false;
    if (type == "double") read = read_chunks<double>(chunks, data, false);
    else if (type == "int8") read = read_chunks<int8_t>(chunks, data, exact_only);
    else if (type == "int16") read = read_chunks<int16_t>(chunks, data, exact_only);
    else if (type == "int32") read = read_chunks<int32_t>(chunks, data, exact_only);
    else if (type == "int64") read = read_chunks<int64_t>(chunks, data, exact_only);
    else if (type == "uint8") read = read_chunks<uint8_t>(chunks, data, exact_only);
    else if (type == "uint16") read = read_chunks<uint16_t>(chunks, data, exact_only);
    else if (type == "uint32") read = read_chunks<uint32_t>(chunks, data, exact_only);
    else if (type == "uint64") read = read_chunks<uint64_t>(chunks, data, exact_only);
    if (!read) return py::object();
    return out;
}

}  // namespace zh
