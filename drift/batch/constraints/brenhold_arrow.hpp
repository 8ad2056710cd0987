// Arrow record batches read natively: what the one pass (brenhold_partition.cpp)
// and the column sketches (brenhold_sketch.cpp) read of the rows Spark hands
// to an Arrow partition map. Only pyarrow's own batches, arrays and buffers
// are read, each checked (pyarrow's validation, offsets, buffer sizes against
// the rows read) before any address of it is used.
#pragma once

#include "brenhold.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace brenhold {

class ColumnSketch;

// What a reader takes of a column, as bits: categories, bucket indexes,
// whether the values are whole numbers (a numeric target), the numbers to
// bucket (a target whose bucket column the rows do not hold). kRaw: read
// natively only, for the column sketches (a column of another Arrow type is
// not converted to Python values).
enum Want : uint8_t { kCategories = 1, kBucketIndexes = 2, kIntegerFlag = 4, kNumbers = 8, kRaw = 16 };

// How a chunk holds a column read from record batches: natively (category
// ids, bucket indexes, integer flags appended row by row, no Python object
// per value) or as the Python values of the rows' cells. A batch whose
// column is all nulls fits either.
enum class Held : char { Unknown, Native, Cells };

// The number of rows and of columns of a record batch, checked before any of
// its buffers is read: only pyarrow's own record batches (no subclass, no
// look-alike), each validated. `which` names the batch in errors.
struct BatchShape {
    int64_t rows = 0, columns = 0;
};
BatchShape checked_batch(const py::object &batch, const std::string &which);

// One column of a record batch read from its Arrow buffers: every value
// becomes the Python object a Spark row would hold (int, float, bool, str,
// None for a null). Types read natively are the integers, floats, booleans
// and texts; any other type is taken through pyarrow's own conversion, after
// pyarrow's full validation of its offsets and dictionary indices.
class ArrowColumn {
public:
    // `wants`: the Want bits of what is read of it; `what` names it in errors.
    ArrowColumn(const py::object &array, uint8_t wants, const std::string &what);

    // The value of row `i` as a new reference.
    PyObject *value(int64_t i);
    int64_t length() const { return length_; }
    // How a chunk holds this column for what is wanted of it: natively when
    // it is read natively and can be, in the rows' cells otherwise; Unknown
    // for a column of nulls, which fits either.
    Held held_for(uint8_t wants) const;

    bool valid(int64_t i) const {
        if (kind_ == Null) return false;
        int64_t j = offset_ + i;
        return !validity_ || ((validity_[j >> 3] >> (j & 7)) & 1);
    }
    bool integral() const { return kind_ >= I8 && kind_ <= U64; }
    bool floating() const { return kind_ == F32 || kind_ == F64; }
    // The number of a valid row of a numeric column, as a double.
    double number(int64_t i) const {
        int64_t j = offset_ + i;
        switch (kind_) {
            case I8: return load<int8_t>(j);
            case I16: return load<int16_t>(j);
            case I32: return load<int32_t>(j);
            case I64: return static_cast<double>(load<int64_t>(j));
            case U8: return load<uint8_t>(j);
            case U16: return load<uint16_t>(j);
            case U32: return load<uint32_t>(j);
            case U64: return static_cast<double>(load<uint64_t>(j));
            case F32: return load<float>(j);
            case F64: return load<double>(j);
            default: return NAN;
        }
    }
    // Adds the category of row `i` to `cats`, typed as the column holds it:
    // cats.missing() for a null, else cats.integer(int64_t),
    // unsigned_integer(uint64_t), real(double), boolean(bool) or
    // text(UTF-8 bytes).
    template <typename Sink>
    void add_category(Sink &cats, int64_t i) const {
        if (!valid(i)) return cats.missing();
        int64_t j = offset_ + i;
        switch (kind_) {
            case I8: return cats.integer(load<int8_t>(j));
            case I16: return cats.integer(load<int16_t>(j));
            case I32: return cats.integer(load<int32_t>(j));
            case I64: return cats.integer(load<int64_t>(j));
            case U8: return cats.integer(load<uint8_t>(j));
            case U16: return cats.integer(load<uint16_t>(j));
            case U32: return cats.integer(load<uint32_t>(j));
            case U64: return cats.unsigned_integer(load<uint64_t>(j));
            case F32: return cats.real(load<float>(j));
            case F64: return cats.real(load<double>(j));
            case Bool: return cats.boolean((data_[j >> 3] >> (j & 7)) & 1);
            case Text: return cats.text(bytes(load_offset<int32_t>(j), load_offset<int32_t>(j + 1)));
            case LargeText: return cats.text(bytes(load_offset<int64_t>(j), load_offset<int64_t>(j + 1)));
            default: return cats.missing();
        }
    }
    // Adds the present values of the column to `sketch`, read as its Spark
    // type; a column of another Arrow type leaves the sketch unreadable.
    void add_to(ColumnSketch &sketch) const;

private:
    enum Kind { Unused, Null, Other, I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, Bool, Text, LargeText };

    static const uint8_t *address(PyObject *buffer, int64_t &size, const std::string &what);
    int64_t element_size() const;
    template <typename T>
    T load(int64_t j) const {
        T v;
        std::memcpy(&v, data_ + j * static_cast<int64_t>(sizeof(T)), sizeof(T));
        return v;
    }
    template <typename T>
    int64_t load_offset(int64_t j) const {
        T v;
        std::memcpy(&v, offsets_ + j * static_cast<int64_t>(sizeof(T)), sizeof(T));
        return static_cast<int64_t>(v);
    }
    // The bytes of a text, checked to lie inside the column's data.
    std::string_view bytes(int64_t a, int64_t b) const {
        if (a < 0 || b < a || b > data_size_) refuse_offsets();
        if (a == b) return std::string_view();
        return std::string_view(reinterpret_cast<const char *>(data_) + a, static_cast<size_t>(b - a));
    }
    [[noreturn]] void refuse_offsets() const;
    PyObject *text(int64_t a, int64_t b);
    PyObject *flag_value();

    bool flag_only_ = false;
    py::object array_;    // the column, whose memory the buffers share
    py::object buffers_;  // the buffer objects whose addresses are read
    py::object values_;   // Other: the values as Python objects
    std::string what_;
    Kind kind_ = Other;
    int64_t offset_ = 0, length_ = 0, data_size_ = 0;
    const uint8_t *validity_ = nullptr, *data_ = nullptr, *offsets_ = nullptr;
};

}  // namespace brenhold
