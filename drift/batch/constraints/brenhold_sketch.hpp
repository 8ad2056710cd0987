// Column sketches of the learner's frame statistics, made by an Arrow
// partition map: per column, the registers of Spark's approximate distinct
// count (HyperLogLog++ at its default precision) and, up to a limit of
// distinct values, the exact row count of every value. Registers depend only
// on the set of values seen, so the registers of all partitions, combined
// register by register, are those Spark's own aggregate builds over the
// frame, and its estimator gives the very same count from them.
#pragma once

#include "brenhold.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brenhold {

// Spark's 64-bit xxHash of a value with the seed of its hash functions (42),
// as its approximate distinct count hashes values: an int (byte, short,
// integer, date, boolean as 1 or 0, a float's bits) as 4 little-endian
// bytes, a long (a double's bits) as 8, a string as its UTF-8 bytes.
uint64_t spark_hash_int(uint32_t value);
uint64_t spark_hash_long(uint64_t value);
uint64_t spark_hash_bytes(std::string_view bytes);

class ColumnSketch {
public:
    // The Spark types sketched, as their typeName() spells them.
    enum class Type : uint8_t { Byte, Short, Integer, Long, Float, Double, Boolean, String };
    static bool type_named(std::string_view name, Type &type);
    static constexpr int kPrecision = 9;  // relative error 0.05, Spark's default
    static constexpr size_t kRegisters = size_t{1} << kPrecision;

    ColumnSketch(Type type, uint64_t count_limit);

    Type type() const { return type_; }
    // Adds a present value, read as the column's type; floating-point values
    // as Spark normalises them first (-0.0 as 0.0, every NaN as one).
    void add_whole(int64_t v);
    void add_float(float v);
    void add_double(double v);
    void add_bool(bool v);
    void add_text(std::string_view utf8);
    // The column's values came in an Arrow type that is not its Spark type's:
    // nothing of it is known.
    void set_unreadable() { readable_ = false; }

    // Adds another partition's sketch of the same column.
    void merge(const ColumnSketch &other);
    void encode(SetWriter &w) const;
    // The sketch of column `c` written by `encode`, refused (ValueError) when
    // its type is not `type` or anything in it is out of range.
    static ColumnSketch decode(SetReader &r, Type type, uint64_t count_limit);

    bool readable() const { return readable_; }
    const uint8_t *registers() const { return registers_; }
    // Whether every value was counted (no more distinct values than the limit).
    bool counted() const { return readable_ && counting_; }
    // The (value, rows) pairs, values as the rows of a Spark query hold them
    // (int, float, bool, str), in no particular order; nothing when a text is
    // not valid UTF-8.
    py::object count_pairs() const;

private:
    void add_hash(uint64_t x);
    void count_number(uint64_t key);
    void count_text(std::string_view utf8);
    void stop_counting();

    // Rows of a value: the sketches of all parts add up past 64 bits without
    // wrapping (a count of one part fits 64 bits).
    using Tally = unsigned __int128;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    Type type_;
    bool readable_ = true;
    bool counting_;
    uint64_t limit_;
    uint8_t registers_[kRegisters] = {};
    std::unordered_map<uint64_t, Tally> numbers_;  // value bits (or the whole number) -> rows
    std::unordered_map<std::string, Tally, TextHash, std::equal_to<>> texts_;
};

// Adds the values of every batch (pyarrow.RecordBatch, one column per sketch,
// in order) to the sketches (brenhold_arrow.cpp, beside the Arrow reader).
void sketch_batches(const py::object &batches, std::vector<ColumnSketch> &sketches);

}  // namespace brenhold
