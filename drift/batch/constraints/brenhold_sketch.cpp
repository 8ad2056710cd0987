// Column sketches (see brenhold_sketch.hpp): the hash and the registers of
// Spark's approximate distinct count, the capped value counts, their binary
// form ("ZHCS", a version, then one sketch per column) and the Arrow
// partition map `ColumnSketches` with the driver's `add_up_sketches`.
#include "brenhold_docs.hpp"
#include "brenhold_sketch.hpp"

#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/native_function.hpp"
#include "python/text_forms.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace brenhold {

// ---------------------------------------------------------------------------
// The hash: 64-bit xxHash, seed 42
// ---------------------------------------------------------------------------

namespace {

// The seed and the five multipliers below feed every hash; changing any of them changes every
// register, so sketches would no longer match those built over the same values with these
// constants.
constexpr uint64_t kSeed = 42;
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ULL;

// One round over an 8-byte lane: multiply, add, rotate left by 31, multiply. It updates the four
// stripe accumulators, and with acc 0 it premixes a single lane before that lane is folded into h.
inline uint64_t mix_lane(uint64_t acc, uint64_t lane) { return std::rotl(acc + lane * kP2, 31) * kP1; }

// Final mixing by xor-shifts and multiplies, so that input bits reach the top bits; add_hash takes
// the register index from those top bits.
inline uint64_t avalanche(uint64_t h) {
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

// memcpy avoids unaligned loads, and on big-endian hosts the swap makes each lane read as
// little-endian, so a value hashes the same on any host.
inline uint64_t read64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline uint32_t read32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

}  // namespace

// Gives the same result as spark_hash_bytes over the value's 4 little-endian bytes. That path
// starts at kSeed + kP5, adds the length 4, takes one 4-byte step and avalanches, and this code
// does the same in one go.
uint64_t spark_hash_int(uint32_t value) {
    uint64_t h = kSeed + kP5 + 4;
    h ^= static_cast<uint64_t>(value) * kP1;
    return avalanche(std::rotl(h, 23) * kP2 + kP3);
}

// Matches spark_hash_bytes over 8 little-endian bytes: start plus length 8, then one 8-byte step
// with a rotate by 27.
uint64_t spark_hash_long(uint64_t value) {
    uint64_t h = kSeed + kP5 + 8;
    h ^= mix_lane(0, value);
    return avalanche(std::rotl(h, 27) * kP1 + kP4);
}

// Inputs of 32 bytes or more are consumed in 32-byte stripes by four accumulators, and the rest in
// 8-, 4- and 1-byte steps. For example, 45 bytes take one stripe, one 8-byte lane, one 4-byte word
// and one single byte.
uint64_t spark_hash_bytes(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    uint64_t h;
    if (bytes.size() >= 32) {
        uint64_t v1 = kSeed + kP1 + kP2, v2 = kSeed + kP2, v3 = kSeed, v4 = kSeed - kP1;
        for (; end - p >= 32; p += 32) {
            v1 = mix_lane(v1, read64(p));
            v2 = mix_lane(v2, read64(p + 8));
            v3 = mix_lane(v3, read64(p + 16));
            v4 = mix_lane(v4, read64(p + 24));
        }
        h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
        for (uint64_t v : {v1, v2, v3, v4}) h = (h ^ mix_lane(0, v)) * kP1 + kP4;
    } else {
        h = kSeed + kP5;
    }
    // The whole input length is added, not the length left over after the stripes.
    h += bytes.size();
    for (; end - p >= 8; p += 8) h = std::rotl(h ^ mix_lane(0, read64(p)), 27) * kP1 + kP4;
    if (end - p >= 4) {
        h = std::rotl(h ^ (static_cast<uint64_t>(read32(p)) * kP1), 23) * kP2 + kP3;
        p += 4;
    }
    for (; p < end; ++p) h = std::rotl(h ^ (static_cast<uint64_t>(*p) * kP5), 11) * kP1;
    return avalanche(h);
}

// ---------------------------------------------------------------------------
// One column's sketch
// ---------------------------------------------------------------------------

bool ColumnSketch::type_named(std::string_view name, Type &type) {
    static const std::pair<const char *, Type> names[] = {
        {"byte", Type::Byte},     {"short", Type::Short},   {"integer", Type::Integer},
        {"long", Type::Long},     {"float", Type::Float},   {"double", Type::Double},
        {"boolean", Type::Boolean}, {"string", Type::String}};
    for (const auto &[n, t] : names)
        if (name == n) {
            type = t;
            return true;
        }
    return false;
}

// A count_limit of 0 turns counting off from the start, so counted() is false and add_up_sketches
// reports None for the counts.
ColumnSketch::ColumnSketch(Type type, uint64_t count_limit)
    : type_(type), counting_(count_limit > 0), limit_(count_limit) {}

void ColumnSketch::add_hash(uint64_t x) {
    // The top kPrecision (9) bits pick one of the 512 registers. The other 55 bits are shifted to
    // the top, and the bit OR'd in at position 8 caps the leading-zero count at 55, so a rank is
    // at most 56. That bound is the one decode checks. For example, remaining bits starting 001
    // give countl_zero 2 and rank 3.
    size_t idx = static_cast<size_t>(x >> (64 - kPrecision));
    uint64_t w = (x << kPrecision) | (uint64_t{1} << (kPrecision - 1));
    auto rank = static_cast<uint8_t>(std::countl_zero(w) + 1);
    // Registers only ever keep the maximum rank. Adding a value again, or adding values in another
    // order, gives the same registers.
    if (rank > registers_[idx]) registers_[idx] = rank;
}

// Stopping is final: nothing sets counting_ back to true. The maps are cleared because a partial
// count is never reported.
void ColumnSketch::stop_counting() {
    counting_ = false;
    numbers_.clear();
    texts_.clear();
}

void ColumnSketch::count_number(uint64_t key) {
    // A value already counted is incremented even when the map is full. A new value when the map
    // already holds limit_ entries stops all counting. For example, with limit 2 and keys 5 and 7
    // counted, key 9 stops counting.
    if (!counting_) return;
    auto found = numbers_.find(key);
    if (found != numbers_.end()) {
        ++found->second;
        return;
    }
    if (numbers_.size() >= limit_) return stop_counting();
    numbers_.emplace(key, 1);
}

void ColumnSketch::count_text(std::string_view utf8) {
    if (!counting_) return;
    // TextHash is transparent and the map compares with equal_to<>, so lookups with a string_view
    // need no std::string. The text is copied only when it is inserted.
    auto found = texts_.find(utf8);
    if (found != texts_.end()) {
        ++found->second;
        return;
    }
    if (texts_.size() >= limit_) return stop_counting();
    texts_.emplace(std::string(utf8), 1);
}

void ColumnSketch::add_whole(int64_t v) {
    // Long columns hash all 8 bytes. Other whole types are cut to int32 and hashed as 4 bytes. The
    // count key is the int64's bit pattern, which count_pairs reads back as signed: -1 is stored
    // as all ones and returned as -1.
    add_hash(type_ == Type::Long ? spark_hash_long(static_cast<uint64_t>(v))
                                 : spark_hash_int(static_cast<uint32_t>(static_cast<int32_t>(v))));
    count_number(static_cast<uint64_t>(v));
}

void ColumnSketch::add_float(float v) {
    // Only non-NaN values take their own bits. Every NaN hashes as this one pattern, so all NaN
    // payloads fall into one register update.
    uint32_t bits = 0x7fc00000u;  // every NaN as Java's canonical one
    if (!std::isnan(v)) {
        // The comparison is also true for -0.0, and assigning positive zero gives both zeros the
        // same bits, hash and count key.
        if (v == 0.0f) v = 0.0f;  // -0.0 as 0.0
        std::memcpy(&bits, &v, sizeof bits);
    }
    add_hash(spark_hash_int(bits));
    // Counted as the double the rows hold; NaN is no category.
    if (!std::isnan(v)) count_number(key_bits(static_cast<double>(v)));
}

void ColumnSketch::add_double(double v) {
    // The same normalisation as add_float, with the 8-byte NaN pattern and hashing through the
    // long path.
    uint64_t bits = 0x7ff8000000000000ULL;
    if (!std::isnan(v)) {
        if (v == 0.0) v = 0.0;
        std::memcpy(&bits, &v, sizeof bits);
    }
    add_hash(spark_hash_long(bits));
    // The count key is read back by count_pairs as a double's bits. NaN is hashed but never
    // counted.
    if (!std::isnan(v)) count_number(key_bits(v));
}

void ColumnSketch::add_bool(bool v) {
    // Hashed and counted as 1 or 0; count_pairs turns any nonzero key back into True.
    add_hash(spark_hash_int(v ? 1u : 0u));
    count_number(v ? 1u : 0u);
}

void ColumnSketch::add_text(std::string_view utf8) {
    add_hash(spark_hash_bytes(utf8));
    count_text(utf8);
}

void ColumnSketch::merge(const ColumnSketch &other) {
    // Unreadability is sticky: once either side is unreadable, the total is.
    if (!other.readable_) readable_ = false;
    // A register-wise maximum, so merging partitions in any order gives the same registers.
    for (size_t i = 0; i < kRegisters; ++i) registers_[i] = std::max(registers_[i], other.registers_[i]);
    // A total that has stopped counting stays stopped, and a part that stopped makes the total
    // stop. An unknown part can't be added up exactly.
    if (!counting_) return;
    if (!other.counting_) return stop_counting();
    for (const auto &[key, rows] : other.numbers_) {
        auto [at, fresh] = numbers_.try_emplace(key, 0);
        at->second += rows;
        // The limit is checked after inserting, with >, which matches count_number's >= before
        // inserting. With limit 3, {a,b} merged with {b,c,d} adds b, keeps c (size 3), and stops
        // at d (size 4).
        if (fresh && numbers_.size() > limit_) return stop_counting();
    }
    for (const auto &[text, rows] : other.texts_) {
        auto [at, fresh] = texts_.try_emplace(text, 0);
        at->second += rows;
        if (fresh && texts_.size() > limit_) return stop_counting();
    }
}

namespace {

// A part's rows of a value, as written (one part counts fewer than 2**64).
uint64_t part_rows(unsigned __int128 rows) {
    // Tallies are 128-bit in memory but written as 64-bit counts. A larger tally is refused rather
    // than truncated.
    if (rows > UINT64_MAX) zh::raise(PyExc_OverflowError, "a column sketch counts a value's rows beyond 64 bits");
    return static_cast<uint64_t>(rows);
}

// The rows of a value as a Python int, of any size.
py::object rows_int(unsigned __int128 rows) {
    // Builds the Python int as (high << 64) | low when the tally exceeds 64 bits. For example,
    // 2**64 + 5 gives low 5 and high 1.
    py::object low = zh::steal(PyLong_FromUnsignedLongLong(static_cast<uint64_t>(rows)));
    if (rows <= UINT64_MAX) return low;
    py::object high = zh::steal(PyLong_FromUnsignedLongLong(static_cast<uint64_t>(rows >> 64)));
    py::object shift = zh::steal(PyLong_FromLong(64));
    py::object shifted = zh::steal(PyNumber_Lshift(high.ptr(), shift.ptr()));
    return zh::steal(PyNumber_Or(shifted.ptr(), low.ptr()));
}

}  // namespace

void ColumnSketch::encode(SetWriter &w) const {
    // The enum's numeric value is written, so reordering Type changes the binary form and breaks
    // decoding of existing payloads.
    w.byte(static_cast<uint8_t>(type_));
    w.byte(readable_ ? 1 : 0);
    // An unreadable sketch is written as just its type and the flag; decode stops at the same
    // point.
    if (!readable_) return;
    w.text(std::string_view(reinterpret_cast<const char *>(registers_), kRegisters));
    w.byte(counting_ ? 1 : 0);
    if (!counting_) return;
    // Entries follow the unordered map's iteration order, so two equal sketches may encode to
    // different bytes.
    if (type_ == Type::String) {
        w.count(texts_.size());
        for (const auto &[text, rows] : texts_) {
            w.text(text);
            w.count(part_rows(rows));
        }
    } else {
        w.count(numbers_.size());
        for (const auto &[key, rows] : numbers_) {
            w.count(key);
            w.count(part_rows(rows));
        }
    }
}

ColumnSketch ColumnSketch::decode(SetReader &r, Type type, uint64_t count_limit) {
    ColumnSketch s(type, count_limit);
    // The type byte must equal the type the caller expects for this column position.
    if (r.byte("the column type") != static_cast<uint8_t>(type)) r.fail("a column of another type");
    uint8_t readable = r.byte("the readable flag");
    if (readable > 1) r.fail("a readable flag that is neither 0 nor 1");
    if (!readable) {
        s.readable_ = false;
        return s;
    }
    std::string_view registers = r.text("the registers");
    if (registers.size() != kRegisters) r.fail("registers of another precision");
    for (size_t i = 0; i < kRegisters; ++i) {
        auto rank = static_cast<uint8_t>(registers[i]);
        // Matches the highest rank add_hash can produce (56 at precision 9).
        if (rank > 64 - kPrecision + 1) r.fail("a register beyond the hash's bits");
        s.registers_[i] = rank;
    }
    uint8_t counted = r.byte("the counted flag");
    if (counted > 1) r.fail("a counted flag that is neither 0 nor 1");
    if (!counted) {
        s.stop_counting();
        return s;
    }
    size_t n = r.items("values", 2);
    // An encoder with the same limit would have stopped counting before holding more values than
    // this, so a larger n is refused.
    if (n > count_limit) r.fail("more values than the limit of the count");
    for (size_t i = 0; i < n; ++i) {
        bool fresh;
        if (type == Type::String) {
            // The value is read in its own statement before the rows. The reads then follow the
            // written order whatever order the compiler evaluates emplace's arguments in.
            std::string value(r.text("a value"));
            fresh = s.texts_.emplace(std::move(value), r.count("the rows")).second;
        } else {
            uint64_t value = r.count("a value");
            fresh = s.numbers_.emplace(value, r.count("the rows")).second;
        }
        // A repeated value would be silently dropped by emplace, so it is refused instead.
        if (!fresh) r.fail("a value counted twice");
    }
    return s;
}

py::object ColumnSketch::count_pairs() const {
    py::list pairs;
    if (type_ == Type::String) {
        for (const auto &[text, rows] : texts_) {
            // Strict decoding: one invalid text makes the whole result None rather than a partial
            // list.
            PyObject *decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
            if (!decoded) {
                zh::clear_expected(PyExc_UnicodeDecodeError);
                return py::none();
            }
            pairs.append(py::make_tuple(zh::steal(decoded), rows_int(rows)));
        }
        return pairs;
    }
    for (const auto &[key, rows] : numbers_) {
        py::object value;
        switch (type_) {
            case Type::Boolean: value = py::bool_(key != 0); break;
            case Type::Float:
            case Type::Double: {
                double d;
                std::memcpy(&d, &key, sizeof d);
                value = py::float_(d);
                break;
            }
            // Whole-number types return the key as a signed 64-bit value, undoing add_whole's bit
            // pattern.
            default: value = zh::steal(PyLong_FromLongLong(static_cast<long long>(key))); break;
        }
        pairs.append(py::make_tuple(value, rows_int(rows)));
    }
    return pairs;
}

// ---------------------------------------------------------------------------
// ColumnSketches: the partition map, and the driver's add-up
// ---------------------------------------------------------------------------

namespace {

constexpr const char *kMagic = "ZHCS";
constexpr uint8_t kVersion = 1;
// Upper bound on count_limit, 2**20 distinct values per column.
constexpr uint64_t kMaxCountLimit = uint64_t{1} << 20;

// The types and the count limit of a ColumnSketches (its fields, or the
// arguments of add_up_sketches), checked.
struct SketchPlan {
    std::vector<ColumnSketch::Type> types;
    uint64_t count_limit = 0;
};

// A single text is no list of type names (its letters would be read as such).
void refuse_text(const py::handle &types) {
    // Iterating a str or bytes would yield single characters or ints, so these are refused
    // outright.
    if (PyUnicode_Check(types.ptr()) || PyBytes_Check(types.ptr()))
        zh::raise(PyExc_TypeError, std::string("'types' must be a list of Spark type names, not ") +
                                       Py_TYPE(types.ptr())->tp_name);
}

SketchPlan sketch_plan(const py::handle &types, const py::handle &count_limit) {
    SketchPlan plan;
    refuse_text(types);
    for (const py::object &name : held_items(types, "types")) {
        ColumnSketch::Type type;
        if (!PyUnicode_Check(name.ptr()) || !ColumnSketch::type_named(zh::str_of(name), type))
            zh::raise(PyExc_ValueError, "'types' must name Spark types among byte, short, integer, long, float, "
                                        "double, boolean and string, not " + zh::message_repr(name));
        plan.types.push_back(type);
    }
    // bool is refused because it is an int subclass, so True would otherwise pass as a limit of 1.
    if (PyBool_Check(count_limit.ptr()) || !PyLong_Check(count_limit.ptr()))
        zh::raise(PyExc_TypeError, std::string("'count_limit' must be an int, not ") + Py_TYPE(count_limit.ptr())->tp_name);
    int overflow = 0;
    long long limit = zh::check_value(PyLong_AsLongLongAndOverflow(count_limit.ptr(), &overflow));
    // Overflow, a negative value or anything above kMaxCountLimit is a ValueError that names the
    // value given.
    if (overflow || limit < 0 || static_cast<uint64_t>(limit) > kMaxCountLimit)
        zh::raise(PyExc_ValueError, "'count_limit' must be between 0 and " + std::to_string(kMaxCountLimit) +
                                        ", not " + zh::message_repr(count_limit));
    plan.count_limit = static_cast<uint64_t>(limit);
    return plan;
}

void sketches_init(py::object self, py::object types, py::object count_limit) {
    // Any iterable is read once, into the list that is checked and kept (an
    // iterator checked first and listed afterwards would be kept empty).
    refuse_text(types);
    py::list listed;
    for (py::object &name : held_items(types, "types")) listed.append(std::move(name));
    // Called only for its checks; the plan is rebuilt from the stored attributes on each call.
    sketch_plan(listed, count_limit);
    self.attr("types") = listed;
    self.attr("count_limit") = count_limit;
}

py::list sketches_call(py::object self, py::object batches) {
    // The attributes are plain and may have been reassigned since __init__, so they are checked
    // again here.
    SketchPlan plan = sketch_plan(self.attr("types"), self.attr("count_limit"));
    int64_t part = task_partition();
    std::vector<ColumnSketch> sketches;
    sketches.reserve(plan.types.size());
    for (ColumnSketch::Type type : plan.types) sketches.emplace_back(type, plan.count_limit);
    sketch_batches(batches, sketches);
    SetWriter w;
    // Payload layout: the four magic bytes, the version byte, the column count, then each column's
    // sketch in the order of 'types'.
    for (const char *c = kMagic; *c; ++c) w.byte(static_cast<uint8_t>(*c));
    w.byte(kVersion);
    w.count(sketches.size());
    for (const ColumnSketch &s : sketches) s.encode(w);
    py::list payloads;
    payloads.append(zh::steal(PyBytes_FromStringAndSize(w.data().data(), static_cast<Py_ssize_t>(w.data().size()))));
    py::list out;
    // One row per partition, holding the partition id and its single payload.
    out.append(parts_batch({part}, payloads, "sketch"));
    return out;
}

// add_up_sketches(payloads, types, count_limit): the sketches of every part
// added up, per column a (registers, counts) pair: the 512 registers as bytes
// (None when the column could not be read as its type) and the (value, rows)
// pairs (None when not every value was counted).
py::list add_up_sketches(py::object payloads, py::object types, py::object count_limit) {
    SketchPlan plan = sketch_plan(types, count_limit);
    std::vector<ColumnSketch> total;
    for (ColumnSketch::Type type : plan.types) total.emplace_back(type, plan.count_limit);
    size_t index = 0;
    for (const py::object &payload : held_items(payloads, "payloads")) {
        std::string what = "'payloads' item " + std::to_string(index++);
        // Spark hands binary cells over as bytearray; that one is copied, as
        // reading it must not depend on its staying the same size.
        std::string copy;
        std::string_view data;
        if (PyBytes_Check(payload.ptr())) {
            data = std::string_view(PyBytes_AS_STRING(payload.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(payload.ptr())));
        } else if (PyByteArray_Check(payload.ptr())) {
            copy.assign(PyByteArray_AS_STRING(payload.ptr()), static_cast<size_t>(PyByteArray_GET_SIZE(payload.ptr())));
            data = copy;
        } else {
            zh::raise(PyExc_TypeError, what + " must be bytes (a column sketch), not " + Py_TYPE(payload.ptr())->tp_name);
        }
        SetReader r(data, what, "column sketch");
        for (const char *c = kMagic; *c; ++c)
            if (r.byte("the magic") != static_cast<uint8_t>(*c)) r.fail("no ZHCS magic");
        // Only version 1 is read.
        if (r.byte("the version") != kVersion) r.fail("a version other than 1");
        uint64_t columns = r.count("the number of columns");
        if (columns != plan.types.size())
            r.fail("it sketches " + std::to_string(columns) + " columns, but 'types' names the Spark types of " +
                   std::to_string(plan.types.size()));
        for (size_t c = 0; c < plan.types.size(); ++c)
            total[c].merge(ColumnSketch::decode(r, plan.types[c], plan.count_limit));
        // Trailing bytes are refused, so a payload written for more columns or another layout
        // can't pass.
        if (!r.done()) r.fail("bytes after the last column");
    }
    py::list out;
    for (const ColumnSketch &s : total) {
        // Unreadable columns give None for their registers. Counts are given only when counted()
        // holds, which also requires readability.
        py::object registers = s.readable()
            ? zh::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(s.registers()),
                                                  static_cast<Py_ssize_t>(ColumnSketch::kRegisters)))
            : py::none();
        out.append(py::make_tuple(registers, s.counted() ? s.count_pairs() : py::none()));
    }
    return out;
}

}  // namespace

// ColumnSketches takes types and count_limit at construction and is called per partition;
// add_up_sketches takes the same arguments, which must match for its payloads to decode.
void register_sketches(py::module_ &m) {
    zh::ClassBuilder sketches(m, "ColumnSketches", py::tuple(), docs::kSketches);
    sketches.def("__init__", &sketches_init, py::arg("self"), py::arg("types"), py::arg("count_limit"));
    sketches.def("__call__", &sketches_call, py::arg("self"), py::arg("batches"));
    sketches.finish();
    zh::def_function(m, "add_up_sketches", &add_up_sketches, py::arg("payloads"), py::arg("types"), py::arg("count_limit"),
                     docs::kAddUpSketches);
}

}  // namespace brenhold
