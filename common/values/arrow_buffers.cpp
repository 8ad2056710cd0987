#include "values/arrow_buffers.hpp"

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/numbers.hpp"

#include <algorithm>
#include <bit>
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

// The unsigned integer of a float's width, to select its bits without a
// branch.
template <typename Out>
using BitsOf = std::conditional_t<sizeof(Out) == 8, uint64_t, uint32_t>;

template <typename Out>
BitsOf<Out> bits_of(Out v) {
    BitsOf<Out> b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The validity bits of rows at..at+7 of a chunk (bit j for row at+j), read
// from one or two bytes of its bitmap whatever the chunk's offset.
inline unsigned validity_byte(const uint8_t *bits, py::ssize_t at) {
    const py::ssize_t byte = at >> 3;
    const unsigned shift = static_cast<unsigned>(at & 7);
    if (shift == 0) return bits[byte];
    return ((bits[byte] | (static_cast<unsigned>(bits[byte + 1]) << 8)) >> shift) & 0xFFu;
}

// The eight bits of `bits` as eight bytes of 0 or 1, bit j in byte j (in
// memory order).
constexpr uint64_t spread_bits(unsigned bits) {
    uint64_t x = bits;
    x = (x | (x << 28)) & 0x0000000F0000000FULL;
    x = (x | (x << 14)) & 0x0003000300030003ULL;
    x = (x | (x << 7)) & 0x0101010101010101ULL;
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

// spread_bits of every byte, looked up (one load where the spreading takes
// a dozen operations).
struct SpreadBits {
    uint64_t of[256];
    constexpr SpreadBits() : of() {
        for (unsigned b = 0; b < 256; ++b) of[b] = spread_bits(b);
    }
};
inline constexpr SpreadBits kSpreadBits{};

inline uint64_t bits_as_bytes(unsigned bits) { return kSpreadBits.of[bits & 0xFFu]; }

// The slow road of read_numbers: every slot converted as C++ converts it, a
// 64-bit integer past 2**53 noted, then NaN where the bitmap says missing.
template <typename T, typename Out>
bool read_numbers_exact(const Chunk &chunk, const T *values, Out *out, bool exact_only) {
    constexpr bool kWide = std::is_integral_v<T> && sizeof(T) == 8;
    const Out nan = std::numeric_limits<Out>::quiet_NaN();
    bool exact = true;
    for (py::ssize_t i = 0; i < chunk.length; ++i) {
        T v;
        std::memcpy(&v, values + i, sizeof(T));
        if (!chunk.valid(i)) {
            out[i] = nan;
            continue;
        }
        out[i] = static_cast<Out>(v);
        if constexpr (kWide) exact = exact && std::fabs(static_cast<double>(out[i])) < kExactUpTo;
    }
    return exact || !exact_only;
}

// Rows of one chunk of numbers of type T into `out`, NaN where a value is
// missing; false when a value is not exact in a double and `exact_only`
// asks for that.
//
// One pass, eight rows to a byte of the validity bitmap, each row's number
// or NaN chosen by its bit with no branch, so that the compiler vectorises
// it and `out` is written once. A 64-bit integer is converted through the
// bits of a double (whole_as_double, values/numbers.hpp), and when one (a
// present value or whatever a missing slot holds) lies beyond what that
// converts exactly the chunk is read again the slow way.
template <typename T, typename Out>
bool read_numbers(const Chunk &chunk, Out *out, bool exact_only) {
    Chunk::require_bytes(chunk.buffers[1],
                         (chunk.offset + chunk.length) * static_cast<py::ssize_t>(sizeof(T)));
    if (!chunk.buffers[1].data && chunk.length > 0)
        raise(PyExc_ValueError, "a pyarrow array of numbers has no data buffer");
    const T *values = reinterpret_cast<const T *>(chunk.buffers[1].data) + chunk.offset;
    constexpr bool kWide = std::is_integral_v<T> && sizeof(T) == 8;
    using Bits = BitsOf<Out>;
    const Bits nan_bits = bits_of(std::numeric_limits<Out>::quiet_NaN());
    uint64_t spans = 0;
    auto convert = [&spans](T v) -> Bits {
        if constexpr (kWide) {
            // A signed value moved up by 2**51; an unsigned one as it is
            // (moved up, the largest would wrap round to small sums).
            constexpr uint64_t kBase = std::is_signed_v<T> ? whole_as_double::kSignedBase : 0;
            const uint64_t sum = static_cast<uint64_t>(v) + kBase;
            spans |= sum;
            return bits_of(whole_as_double::value(sum, kBase));
        } else {
            return bits_of(static_cast<Out>(v));
        }
    };
    auto row = [&](py::ssize_t i, unsigned valid) {
        T v;
        std::memcpy(&v, values + i, sizeof(T));
        const Bits keep = Bits{0} - static_cast<Bits>(valid & 1u);
        const Bits chosen = (convert(v) & keep) | (nan_bits & ~keep);
        std::memcpy(out + i, &chosen, sizeof chosen);
    };
    const uint8_t *bits = chunk.buffers[0].data;
    py::ssize_t i = 0;
    if (!bits) {
        for (; i < chunk.length; ++i) row(i, 1u);
    } else {
        for (; i + 8 <= chunk.length; i += 8) {
            const unsigned byte = validity_byte(bits, chunk.offset + i);
            for (unsigned j = 0; j < 8; ++j) row(i + j, byte >> j);
        }
        for (; i < chunk.length; ++i) row(i, chunk.valid(i) ? 1u : 0u);
    }
    if constexpr (kWide) {
        if (!whole_as_double::exact(spans)) return read_numbers_exact(chunk, values, out, exact_only);
    }
    return true;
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

// Sets null[k] to 1 for each row of `read` (a chunk with a validity bitmap)
// that its bitmap marks missing: eight rows to a byte of the bitmap, their
// marks or'ed in as one word, with no jump.
void mark_chunk_nulls(const Chunk &read, uint8_t *null) {
    const uint8_t *bits = read.buffers[0].data;
    py::ssize_t i = 0;
    for (; i + 8 <= read.length; i += 8) {
        const uint64_t marks = bits_as_bytes(~validity_byte(bits, read.offset + i) & 0xFFu);
        uint64_t word;
        std::memcpy(&word, null + i, sizeof word);
        word |= marks;
        std::memcpy(null + i, &word, sizeof word);
    }
    for (; i < read.length; ++i)
        if (!read.valid(i)) null[i] = 1;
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
        if (chunk.attr("null_count").cast<py::ssize_t>() > 0) mark_chunk_nulls(Chunk(chunk, 1), null);
        null += length;
    }
    return true;
}

namespace {

// A pyarrow type of numbers read natively: its name, numpy's name of the
// same numbers and their width in bytes.
struct NumberType {
    const char *arrow, *numpy;
    py::ssize_t size;
};

const NumberType *number_type(const py::object &arrow) {
    static constexpr NumberType kTypes[] = {
        {"int8", "int8", 1},     {"int16", "int16", 2},   {"int32", "int32", 4},
        {"int64", "int64", 8},   {"uint8", "uint8", 1},   {"uint16", "uint16", 2},
        {"uint32", "uint32", 4}, {"uint64", "uint64", 8}, {"float", "float32", 4},
        {"double", "float64", 8}};
    const std::string type = str_of(arrow.attr("type"));
    const auto *found = std::find_if(std::begin(kTypes), std::end(kTypes),
                                     [&](const NumberType &t) { return type == t.arrow; });
    return found == std::end(kTypes) ? nullptr : found;
}

// Each chunk's buffers into `read`, every data buffer checked to hold its
// rows of `type`; false when a chunk with rows has no data buffer.
bool read_data_buffers(const std::vector<py::object> &chunks, const NumberType &type,
                       std::vector<Chunk> &read) {
    read.reserve(chunks.size());
    for (const py::object &chunk : chunks) {
        read.emplace_back(chunk, 2);
        const Chunk &c = read.back();
        if (!c.buffers[1].data && c.length > 0) return false;
        Chunk::require_bytes(c.buffers[1], (c.offset + c.length) * type.size);
    }
    return true;
}

// The elements of every chunk, one chunk after the other, copied into a new
// numpy array of their own type: a missing value's slot holds whatever
// pyarrow's buffer does. A null object when a chunk has no data buffer.
py::object joined_numbers(const std::vector<py::object> &chunks, const NumberType &type) {
    std::vector<Chunk> read;
    if (!read_data_buffers(chunks, type, read)) return py::object();
    py::array out = new_array(total_length(chunks), py::str(type.numpy));
    auto *to = static_cast<uint8_t *>(out.mutable_data());
    for (const Chunk &c : read) {
        if (c.length > 0)
            std::memcpy(to, c.buffers[1].data + c.offset * type.size,
                        static_cast<size_t>(c.length * type.size));
        to += c.length * type.size;
    }
    return out;
}

}  // namespace

namespace {

// The numbers of one chunk as a numpy array over pyarrow's data buffer (no
// copy, read-only), and its bitmap when a row is missing. A null object when
// the chunk has no data buffer or no bitmap for its missing values.
py::object chunk_in_place(const py::object &chunk, const NumberType &type, ChunkNulls &nulls) {
    Chunk read(chunk, 2);
    if (!read.buffers[1].data) return py::object();
    Chunk::require_bytes(read.buffers[1], (read.offset + read.length) * type.size);
    py::object numbers = zh::imports().numpy.frombuffer()(
        read.buffers[1].owner, py::arg("dtype") = type.numpy, py::arg("count") = read.length,
        py::arg("offset") = read.offset * type.size);
    const auto missing = chunk.attr("null_count").cast<py::ssize_t>();
    if (missing == 0) return numbers;
    // The chunk's own bitmap, already read (a chunk missing values has one).
    if (!read.buffers[0].data) return py::object();
    nulls = {read.buffers[0].owner, read.buffers[0].data, read.offset, read.length, missing};
    return numbers;
}

}  // namespace

py::object arrow_numbers_in_place(const py::object &arrow, std::vector<uint8_t> &gaps) {
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    const NumberType *type = number_type(arrow);
    if (!type || chunks.empty()) return py::object();
    const bool missing = arrow.attr("null_count").cast<py::ssize_t>() > 0;
    if (chunks.size() == 1) {
        if (!missing) return py::object();
        ChunkNulls nulls;
        py::object numbers = chunk_in_place(chunks[0], *type, nulls);
        if (numbers) {
            gaps.resize(static_cast<size_t>(nulls.length));
            nulls.mark(gaps.data());
        }
        return numbers;
    }
    py::object numbers = joined_numbers(chunks, *type);
    if (!numbers || !missing) return numbers;
    const py::ssize_t n = total_length(chunks);
    gaps.assign(static_cast<size_t>(n), 0);
    if (!arrow_null_marks(arrow, gaps.data(), n)) {
        gaps.clear();
        return py::object();
    }
    return numbers;
}

std::vector<NumberChunk> arrow_number_chunks(const py::object &arrow) {
    constexpr py::ssize_t kChunkRows = 8192;  // the fewest rows a chunk holds on average
    std::vector<NumberChunk> out;
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    const NumberType *type = number_type(arrow);
    const py::ssize_t n = total_length(chunks);
    if (!type || chunks.size() < 2 || n < kChunkRows * static_cast<py::ssize_t>(chunks.size()))
        return out;
    py::ssize_t first = 0;
    for (const py::object &chunk : chunks) {
        NumberChunk part;
        part.first = first;
        part.numbers = chunk_in_place(chunk, *type, part.nulls);
        if (!part.numbers) return {};
        first += static_cast<py::ssize_t>(py::len(chunk));
        out.push_back(std::move(part));
    }
    return out;
}

void ChunkNulls::mark(uint8_t *out) const {
    py::ssize_t i = 0;
    if (!bits) {
        std::memset(out, 0, static_cast<size_t>(length));
        return;
    }
    for (; i + 8 <= length; i += 8) {
        const uint64_t marks = bits_as_bytes(~validity_byte(bits, offset + i) & 0xFFu);
        std::memcpy(out + i, &marks, sizeof marks);
    }
    for (; i < length; ++i) out[i] = static_cast<uint8_t>(~bits[(offset + i) >> 3] >> ((offset + i) & 7) & 1);
}

py::object arrow_numbers_joined(const py::object &arrow) {
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    const NumberType *type = number_type(arrow);
    if (chunks.size() < 2 || !type || arrow.attr("null_count").cast<py::ssize_t>() > 0)
        return py::object();
    return joined_numbers(chunks, *type);
}

namespace {
// The elements of `c` (of `size` bytes each) whose keep entry is set, copied
// to `to` without a jump per row (each row written, the next one written
// over it unless it is kept); the number copied. False in `all_valid` when
// a kept row is missing.
template <size_t Size>
py::ssize_t copy_kept(const Chunk &c, const uint8_t *keep, uint8_t *to, bool &all_valid) {
    const uint8_t *from = c.buffers[1].data + c.offset * static_cast<py::ssize_t>(Size);
    py::ssize_t j = 0;
    for (py::ssize_t i = 0; i < c.length; ++i) {
        std::memcpy(to + j * static_cast<py::ssize_t>(Size), from + i * static_cast<py::ssize_t>(Size), Size);
        j += keep[i] != 0;
    }
    if (c.buffers[0].data)
        for (py::ssize_t i = 0; i < c.length; ++i) all_valid &= !keep[i] || c.valid(i);
    return j;
}
}  // namespace

py::object arrow_numbers_kept(const py::object &arrow, const uint8_t *keep, py::ssize_t rows,
                              py::ssize_t kept) {
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    const NumberType *type = number_type(arrow);
    if (!type || total_length(chunks) != rows) return py::object();
    std::vector<Chunk> read;
    if (!read_data_buffers(chunks, *type, read)) return py::object();
    py::ssize_t marked = 0;
    for (py::ssize_t i = 0; i < rows; ++i) marked += keep[i] != 0;
    if (marked != kept) return py::object();
    // One slot past the kept rows: the copy writes each row before it knows
    // whether the row is kept.
    py::array out = new_array(kept + 1, py::str(type->numpy));
    auto *to = static_cast<uint8_t *>(out.mutable_data());
    py::ssize_t copied = 0;
    bool all_valid = true;
    for (const Chunk &c : read) {
        if (c.length == 0) continue;
        uint8_t *at = to + copied * type->size;
        py::ssize_t n = 0;
        switch (type->size) {
        case 1: n = copy_kept<1>(c, keep, at, all_valid); break;
        case 2: n = copy_kept<2>(c, keep, at, all_valid); break;
        case 4: n = copy_kept<4>(c, keep, at, all_valid); break;
        default: n = copy_kept<8>(c, keep, at, all_valid); break;
        }
        keep += c.length;
        copied += n;
    }
    if (!all_valid) return py::object();
    return item(out, py::slice(0, kept, 1));
}

std::optional<std::vector<SpannedValues<int64_t>::Span>> arrow_int64_spans(
    const py::object &arrow, std::vector<arrow::Chunk> &held) {
    const std::vector<py::object> chunks = arrow::chunks_of(arrow);
    if (chunks.size() < 2 || str_of(arrow.attr("type")) != "int64" ||
        arrow.attr("null_count").cast<py::ssize_t>() > 0)
        return std::nullopt;
    std::vector<Chunk> read;
    std::vector<SpannedValues<int64_t>::Span> spans;
    py::ssize_t first = 0;
    for (const py::object &chunk : chunks) {
        read.emplace_back(chunk, 2);
        const Chunk &c = read.back();
        if (c.length == 0) continue;
        if (!c.buffers[1].data) return std::nullopt;
        Chunk::require_bytes(c.buffers[1], (c.offset + c.length) * 8);
        spans.push_back({reinterpret_cast<const char *>(c.buffers[1].data) + c.offset * 8, 8, first,
                         first + c.length});
        first += c.length;
    }
    if (spans.empty()) return std::nullopt;
    held = std::move(read);
    return spans;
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
