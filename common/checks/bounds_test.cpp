#include "checks/bounds_test.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/dtypes.hpp"
#include "values/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

namespace zh {

std::optional<long double> plain_bound(const py::handle &value) {
    py::handle np_generic = zh::imports().numpy.generic();
    py::object v = py::reinterpret_borrow<py::object>(value);
    if (is_instance(v, np_generic)) v = v.attr("item")();
    if (PyBool_Check(v.ptr())) return std::nullopt;
    if (PyFloat_Check(v.ptr())) return static_cast<long double>(PyFloat_AS_DOUBLE(v.ptr()));
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        long long n = check_value(PyLong_AsLongLongAndOverflow(v.ptr(), &overflow));
        // Bounds beyond double precision are left to the outside test.
        if (overflow || std::llabs(n) > (1LL << 53)) return std::nullopt;
        return static_cast<long double>(n);
    }
    return std::nullopt;
}

namespace {
// The spacing of the few elements asked of an outside test, of `rows` rows
// tested natively: the rows at 0, step, 2 * step, ... of them.
size_t sample_step(size_t rows, size_t samples = kOutsideSamples) {
    return rows / std::max<size_t>(samples, 1) + 1;
}

// The errors of a test that does not take a probe value.
bool refused_probe(py::error_already_set &e) {
    return e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) ||
           e.matches(PyExc_ArithmeticError);
}

// Bounds of doubles as a closed interval of doubles: v > lo is v >= the next
// double above lo, v < hi is v <= the one below hi (NaN is in none).
struct Closed {
    double lo, hi;
};
Closed closed(const BoundsOf<double> &b) {
    return {b.lo_inside ? b.lo : std::nextafter(b.lo, INFINITY),
            b.hi_inside ? b.hi : std::nextafter(b.hi, -INFINITY)};
}

// The scans of a float column compare the floats as it holds them: doubles,
// or float32 and float16 (narrow_data) against bounds of their own width
// (held_closed), never widened to the numbers they write.
Closed held_closed(const ColumnView &column, const Closed &c) {
    if (!column.narrow_data()) return c;
    const NarrowInterval held = narrow_interval(c.lo, c.hi, column.held_width());
    return {held.lo, held.hi};
}

// The floats of a float column as held, as the closed interval `c` of the
// numbers it reads tests them (held_closed).
BoundsOf<double> held_bounds(const ColumnView &column, const BoundsOf<double> &b) {
    const Closed c = held_closed(column, closed(b));
    return {c.lo, c.hi, true, true};
}
}  // namespace

std::optional<Bounds> probe_bounds(const py::handle &lo_obj, const py::handle &hi_obj,
                                   const OutsideTest &outside) {
    auto lo = plain_bound(lo_obj), hi = plain_bound(hi_obj);
    if (!lo || !hi || !(*lo <= *hi) || !std::isfinite(static_cast<double>(*lo)) ||
        !std::isfinite(static_cast<double>(*hi)))
        return std::nullopt;
    double below = std::nextafter(static_cast<double>(*lo), -INFINITY);
    double above = std::nextafter(static_cast<double>(*hi), INFINITY);
    if (!(below < *lo) || !(above > *hi)) return std::nullopt;
    try {
        auto ask = [&](double v) { return outside(py::float_(v)) != 0; };
        Bounds b{{*lo, *hi, !outside(py::reinterpret_borrow<py::object>(lo_obj)),
                  !outside(py::reinterpret_borrow<py::object>(hi_obj))}};
        if (!ask(below) || !ask(above) || !ask(-INFINITY) || !ask(INFINITY)) return std::nullopt;
        if (*lo < *hi) {
            if (ask(static_cast<double>((*lo + *hi) / 2))) return std::nullopt;
        } else if (b.lo_inside != b.hi_inside) {
            return std::nullopt;  // a single point is either in or not
        }
        return b;
    } catch (py::error_already_set &e) {
        if (refused_probe(e)) return std::nullopt;
        throw;
    }
}

std::optional<Bounds> probe_distribution(const ColumnView &column, const py::handle &distribution,
                                         const OutsideTest &outside) {
    if (!column.is_numeric() || !PyDict_Check(distribution.ptr())) return std::nullopt;
    // Borrowed from the dict, and held before anything runs Python code.
    auto entry = [&](const char *key) -> py::object {
        py::str name(key);
        PyObject *found = PyDict_GetItemWithError(distribution.ptr(), name.ptr());
        return borrow(found);
    };
    py::object lower = entry("lower");
    py::object upper = entry("upper");
    if (!lower || !upper) return std::nullopt;
    return probe_bounds(lower, upper, outside);
}

std::vector<uint8_t> test_with_bounds(const ColumnView &column,
                                      const std::vector<py::ssize_t> &positions,
                                      const std::optional<Bounds> &bounds,
                                      const OutsideTest &outside) {
    if (!bounds || !column.is_numeric()) return test_each(column, positions, outside);
    const size_t n = positions.size();
    std::vector<uint8_t> answers(n);
    std::vector<py::ssize_t> missing;  // NaN: asked of the outside test
    std::vector<size_t> missing_at;
    auto answer_each = [&](auto &&value_at, const auto &test) {
        for (size_t k = 0; k < n; ++k) {
            const auto v = value_at(positions[k]);
            if (std::isnan(static_cast<double>(v))) {
                missing.push_back(positions[k]);
                missing_at.push_back(k);
            } else {
                answers[k] = test.outside(v);
            }
        }
    };
    if (column.kind() == ColumnView::Float && column.itemsize() == 8) {
        // A double compared with bounds that are doubles themselves (plain_bound
        // keeps no other): the same answers in double precision, or the
        // floats as held against bounds of their own (held_bounds).
        const BoundsOf<double> held = held_bounds(column, bounds->in_doubles());
        with_held_floats(column, [&](const auto &values) {
            answer_each([&](py::ssize_t i) { return static_cast<double>(values[i]); }, held);
        });
    } else {
        answer_each([&](py::ssize_t i) { return column.exact_number_at(i); }, *bounds);
    }
    // A few of the column's own elements, spread over it, asked of the test.
    const size_t step = sample_step(n);
    size_t next_missing = 0;
    for (size_t k = 0; k < n; k += step) {
        while (next_missing < missing_at.size() && missing_at[next_missing] < k) ++next_missing;
        if (next_missing < missing_at.size() && missing_at[next_missing] == k) continue;
        if (outside(column.python_at(positions[k])) != answers[k])
            return test_each(column, positions, outside);
    }
    if (!missing.empty()) {
        std::vector<uint8_t> out = test_each(column, missing, outside);
        for (size_t m = 0; m < missing.size(); ++m) answers[missing_at[m]] = out[m];
    }
    return answers;
}

namespace {
// Whether some entry of `mask` is set, read eight at a time with no jump.
bool any_marked(const std::vector<uint8_t> &mask) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= mask.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, mask.data() + i, sizeof word);
        any |= word;
    }
    for (; i < mask.size(); ++i) any |= mask[i];
    return any != 0;
}
}  // namespace

MissingValues::MissingValues(const py::handle &series, const ColumnView &column,
                             std::vector<uint8_t> &&gaps) {
    const py::ssize_t n = column.size();
    py::ssize_t first = 0;  // the first element holding a value
    // Decided by the dtype (values/dtypes.hpp): pandas' own dtypes miss the
    // rows their mask marks, and a NaN they hold is a value.
    const bool by_mask = missing_by_mask(py::getattr(series, "dtype", py::none()));
    if (!gaps.empty() || by_mask) {
        if (gaps.empty()) {
            gaps.assign(static_cast<size_t>(n), 0);
            mark_nulls(series, gaps.data(), n);
        }
        if (static_cast<py::ssize_t>(gaps.size()) != n)
            raise(PyExc_ValueError, "a column's missing rows do not match its length");
        mask = std::move(gaps);
        nan = !by_mask && column.kind() == ColumnView::Float;
        while (first < n && (mask[static_cast<size_t>(first)] ||
                             (nan && std::isnan(column.number_at(first)))))
            ++first;
        // No row marked: no mask for a scan to read.
        if (!any_marked(mask)) mask.clear();
    } else if (column.kind() == ColumnView::Float) {
        // NaN elements are left out as the scan meets them.
        nan = true;
        while (first < n && std::isnan(column.number_at(first))) ++first;
    } else if (column.kind() == ColumnView::Object) {
        mask.assign(static_cast<size_t>(n), 0);
        mark_nulls(series, mask.data(), n);
        while (first < n && mask[static_cast<size_t>(first)]) ++first;
    }
    none_kept = first == n;
}

MissingValues MissingValues::of_chunk(const ColumnView &chunk, const ChunkNulls &nulls) {
    if (nulls.bits && nulls.length != chunk.size())
        raise(PyExc_ValueError, "a column's missing rows do not match its length");
    MissingValues missing;
    missing.none_kept = (nulls.bits ? nulls.count : 0) >= chunk.size();
    return missing;
}

KeptInPlace::KeptInPlace(PayloadColumn &column) {
    if (column.chunks.empty()) {
        parts_.push_back({&column.view, MissingValues(column.series, column.view, std::move(column.gaps)), 0});
        return;
    }
    // Each chunk with the rows its own bitmap marks (its mask written as it
    // is read; a chunk without a missing value has none to read).
    for (const PayloadColumn::Chunk &chunk : column.chunks)
        parts_.push_back({&chunk.view, MissingValues::of_chunk(chunk.view, chunk.nulls), chunk.first,
                          chunk.nulls.bits ? &chunk.nulls : nullptr});
}

bool KeptInPlace::none_kept() const {
    return std::all_of(parts_.begin(), parts_.end(), [](const Part &p) { return p.missing.none_kept; });
}

std::vector<py::ssize_t> rows_kept(const ColumnView &column, const MissingValues *missing) {
    std::vector<py::ssize_t> rows;
    const uint8_t *skip = missing ? missing->skip() : nullptr;
    const bool nan = missing && missing->nan;
    for (py::ssize_t i = 0; i < column.size(); ++i)
        if (!(skip && skip[i]) && !(nan && std::isnan(column.number_at(i)))) rows.push_back(i);
    return rows;
}

std::vector<py::ssize_t> merged_rows(const std::vector<py::ssize_t> &a,
                                     const std::vector<py::ssize_t> &b) {
    std::vector<py::ssize_t> out(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), out.begin());
    return out;
}

namespace {

// The scan of rows_outside_all for doubles: each element tested against
// every interval without a branch, so that rows falling into one range or
// another at random cost no mispredicted jump; only the rare rows outside
// them all (or NaN) branch. `Count` intervals, known when compiled: the loop
// over them is unrolled and their bounds stay in registers.

// Row i (not skipped) is outside every interval: to `nan_rows` when NaN,
// else to `out`.
template <size_t Count, typename Values>
inline void note_outside(const Values &value_at, py::ssize_t i, const double (&lo)[Count],
                         const double (&hi)[Count], std::vector<py::ssize_t> &out,
                         std::vector<py::ssize_t> &nan_rows) {
    const double v = value_at[i];
    for (size_t k = 0; k < Count; ++k)
        if (v >= lo[k] && v <= hi[k]) return;
    if (std::isnan(v)) nan_rows.push_back(i);
    else out.push_back(i);
}

// Two doubles, and the lanes of a comparison of two (all bits set where it
// holds): the compiler's vector types, which it maps to the machine's
// vector instructions (two lanes are in every x86-64 and ARMv8 processor).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef int64_t Lanes2 __attribute__((vector_size(16)));

// Doubles stored in one piece, read two at a time into vector lanes.
struct PlainDoubles {
    const double *values;
    void prefetch(py::ssize_t i) const { __builtin_prefetch(values + i); }
    Doubles2 pair(py::ssize_t i) const {
        Doubles2 v;
        std::memcpy(&v, values + i, sizeof v);
        return v;
    }
    double operator[](py::ssize_t i) const { return values[i]; }
};

// Eight rows' marks of `skip` as a bit each (byte j that is not zero to bit
// j), with no jump: each byte's high bit set where it is not zero, those
// eight bits gathered into one byte.
inline unsigned skipped_bits(const uint8_t *skip) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
    uint64_t bytes;
    std::memcpy(&bytes, skip, sizeof bytes);
    const uint64_t marked = ((((bytes & kLow7) + kLow7) | bytes) & kHigh) >> 7;
    return static_cast<unsigned>((marked * 0x0102040810204080ULL) >> 56);
}

// float32 elements stored in one piece, read two at a time into vector lanes
// as the doubles they equal.
struct PlainFloats {
    const float *values;
    void prefetch(py::ssize_t i) const { __builtin_prefetch(values + i); }
    Doubles2 pair(py::ssize_t i) const {
        typedef float Floats2 __attribute__((vector_size(8)));
        Floats2 v;
        std::memcpy(&v, values + i, sizeof v);
        return __builtin_convertvector(v, Doubles2);
    }
    double operator[](py::ssize_t i) const { return values[i]; }
};

// float16 elements, two at a time as the doubles they equal (read by
// HalfValues, at any stride).
struct HalfPairs {
    HalfValues halves;
    void prefetch(py::ssize_t) const {}
    Doubles2 pair(py::ssize_t i) const { return Doubles2{halves[i], halves[i + 1]}; }
    double operator[](py::ssize_t i) const { return halves[i]; }
};

// A column stored in one piece (`values`, two elements at a time as
// Doubles2 by pair(i), one by [i]): eight elements at a time tested in
// vector lanes, and only a group holding a row outside looked at row by
// row. Without `Masked`, a group is passed when every lane is inside. With
// it (skip is not null), each group's answers are gathered as a bit per row,
// a skipped row counting as inside, so that a group whose only rows outside
// are skipped ones (missing values, whatever their slots hold) is passed
// with no jump taken.
template <size_t Count, bool Masked, typename Values>
void scan_contiguous(py::ssize_t n, const uint8_t *skip, const double (&lo)[Count],
                     const double (&hi)[Count], const Values &values,
                     std::vector<py::ssize_t> &out, std::vector<py::ssize_t> &nan_rows) {
    Doubles2 lo2[Count], hi2[Count];
    for (size_t k = 0; k < Count; ++k) {
        lo2[k] = Doubles2{lo[k], lo[k]};
        hi2[k] = Doubles2{hi[k], hi[k]};
    }
    // Two rows' answers as the low two bits (lane j to bit j).
    auto pair_bits = [&](py::ssize_t i) {
        const Doubles2 v = values.pair(i);
        Lanes2 in = {0, 0};
        for (size_t k = 0; k < Count; ++k) in |= (v >= lo2[k]) & (v <= hi2[k]);
        return static_cast<unsigned>((in[0] & 1) | (in[1] & 2));
    };
    constexpr py::ssize_t kGroup = 8;
    py::ssize_t start = 0;
    for (; start + kGroup <= n; start += kGroup) {
        values.prefetch(start + kPrefetchRows);
        unsigned inside;
        if constexpr (Masked) {
            inside = skipped_bits(skip + start);
            for (py::ssize_t q = 0; q < kGroup; q += 2) inside |= pair_bits(start + q) << q;
            if (__builtin_expect(inside == 0xFFu, 1)) continue;
        } else {
            Lanes2 all = {-1, -1};
            for (py::ssize_t q = 0; q < kGroup; q += 2) {
                const Doubles2 v = values.pair(start + q);
                Lanes2 in = {0, 0};
                for (size_t k = 0; k < Count; ++k) in |= (v >= lo2[k]) & (v <= hi2[k]);
                all &= in;
            }
            // Every row inside: none to note.
            if (__builtin_expect((all[0] & all[1]) == -1, 1)) continue;
            // A row of the group outside: the group's answers again, as a
            // bit per row.
            inside = 0;
            for (py::ssize_t q = 0; q < kGroup; q += 2) inside |= pair_bits(start + q) << q;
        }
        // The rows of the bits left clear, in order.
        for (unsigned outs = ~inside & 0xFFu; outs != 0; outs &= outs - 1) {
            const py::ssize_t i = start + __builtin_ctz(outs);
            if (std::isnan(values[i])) nan_rows.push_back(i);
            else out.push_back(i);
        }
    }
    for (py::ssize_t i = start; i < n; ++i)
        if (!(skip && skip[i])) note_outside<Count>(values, i, lo, hi, out, nan_rows);
}

// scan_contiguous, with the skipped rows' marks when there are any.
template <size_t Count, typename Values>
void scan_contiguous(py::ssize_t n, const uint8_t *skip, const double (&lo)[Count],
                     const double (&hi)[Count], const Values &values,
                     std::vector<py::ssize_t> &out, std::vector<py::ssize_t> &nan_rows) {
    if (skip) scan_contiguous<Count, true>(n, skip, lo, hi, values, out, nan_rows);
    else scan_contiguous<Count, false>(n, skip, lo, hi, values, out, nan_rows);
}

// A column scanned 64 rows at a time: first every row's answer (`holds` of
// its element, 1 inside a range) stored as a byte, computed without a jump,
// then the bytes read eight at a time, so that only the rare rows outside
// are visited.
template <typename Values, typename Holds>
void scan_blocks(py::ssize_t n, const uint8_t *skip, const Values &value_at, const Holds &holds,
                 std::vector<py::ssize_t> &out, std::vector<py::ssize_t> &nan_rows) {
    constexpr py::ssize_t kBlock = 64;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    alignas(8) uint8_t inside[kBlock];
    for (py::ssize_t start = 0; start < n; start += kBlock) {
        const py::ssize_t m = std::min(kBlock, n - start);
        for (py::ssize_t j = 0; j < m; ++j)
            inside[j] = static_cast<uint8_t>((skip ? skip[start + j] : 0u) | holds(value_at[start + j]));
        for (py::ssize_t j = m; j < kBlock; ++j) inside[j] = 1;  // past the last row
        for (py::ssize_t w = 0; w < kBlock; w += 8) {
            uint64_t word;
            std::memcpy(&word, inside + w, sizeof word);
            for (uint64_t outs = ~word & kOnes; outs != 0; outs &= outs - 1) {
                const py::ssize_t i = start + w + (__builtin_ctzll(outs) >> 3);
                if (std::isnan(static_cast<double>(value_at[i]))) nan_rows.push_back(i);
                else out.push_back(i);
            }
        }
    }
}

// A column of doubles read with a stride.
template <size_t Count, typename Values>
void scan_strided(py::ssize_t n, const uint8_t *skip, const double (&lo)[Count],
                  const double (&hi)[Count], const Values &value_at,
                  std::vector<py::ssize_t> &out, std::vector<py::ssize_t> &nan_rows) {
    auto holds = [&](double v) {
        unsigned in = 0;
        for (size_t k = 0; k < Count; ++k)
            in |= static_cast<unsigned>(v >= lo[k]) & static_cast<unsigned>(v <= hi[k]);
        return in;
    };
    scan_blocks(n, skip, value_at, holds, out, nan_rows);
}

// A column of doubles stored with a stride (or not aligned).
using StridedDoubles = StridedValues<double>;

template <size_t Count>
void scan_doubles(const ColumnView &column, const uint8_t *skip,
                  const std::vector<Closed> &intervals, std::vector<py::ssize_t> &out,
                  std::vector<py::ssize_t> &nan_rows) {
    double lo[Count], hi[Count];
    for (size_t k = 0; k < Count; ++k) {
        lo[k] = intervals[k].lo;
        hi[k] = intervals[k].hi;
    }
    const py::ssize_t n = column.size();
    if (column.narrow_data()) {
        if (column.held_width() == 4 && column.narrow_stride() == static_cast<py::ssize_t>(sizeof(float)) &&
            reinterpret_cast<uintptr_t>(column.narrow_data()) % alignof(float) == 0)
            return scan_contiguous<Count>(
                n, skip, lo, hi, PlainFloats{reinterpret_cast<const float *>(column.narrow_data())}, out,
                nan_rows);
        if (column.held_width() == 2)
            return scan_contiguous<Count>(
                n, skip, lo, hi, HalfPairs{{column.narrow_data(), column.narrow_stride()}}, out, nan_rows);
        return with_held_floats(column, [&](const auto &values) {
            scan_strided<Count>(n, skip, lo, hi, values, out, nan_rows);
        });
    }
    if (column.stride() == static_cast<py::ssize_t>(sizeof(double)) &&
        reinterpret_cast<uintptr_t>(column.data()) % alignof(double) == 0)
        scan_contiguous<Count>(n, skip, lo, hi,
                               PlainDoubles{reinterpret_cast<const double *>(column.data())}, out,
                               nan_rows);
    else
        scan_strided<Count>(n, skip, lo, hi, StridedDoubles{column.data(), column.stride()}, out,
                            nan_rows);
}

void scan_doubles(const ColumnView &column, const uint8_t *skip,
                  const std::vector<Closed> &intervals, std::vector<py::ssize_t> &out,
                  std::vector<py::ssize_t> &nan_rows) {
    switch (intervals.size()) {
    case 1: return scan_doubles<1>(column, skip, intervals, out, nan_rows);
    case 2: return scan_doubles<2>(column, skip, intervals, out, nan_rows);
    case 3: return scan_doubles<3>(column, skip, intervals, out, nan_rows);
    case 4: return scan_doubles<4>(column, skip, intervals, out, nan_rows);
    default: break;
    }
    // Many ranges: tested in turn until one holds the element.
    with_held_floats(column, [&](const auto &values) {
        for (py::ssize_t i = 0; i < column.size(); ++i) {
            if (skip && skip[i]) continue;
            const auto v = static_cast<double>(values[i]);
            bool inside = false;
            for (const Closed &c : intervals)
                if (v >= c.lo && v <= c.hi) {
                    inside = true;
                    break;
                }
            if (!inside) {
                if (std::isnan(v)) nan_rows.push_back(i);
                else out.push_back(i);
            }
        }
    });
}

// The whole numbers bounds hold, as a closed interval of int64: the same
// answers for every whole number (empty, lo > hi, when bounds hold none).
void closed_whole(const Bounds &b, int64_t &lo, int64_t &hi) {
    constexpr long double kMin = -9223372036854775808.0L, kMax = 9223372036854775807.0L;
    const long double low = b.lo_inside ? std::ceil(b.lo) : std::floor(b.lo) + 1;
    const long double high = b.hi_inside ? std::floor(b.hi) : std::ceil(b.hi) - 1;
    if (low > high || low > kMax || high < kMin) {
        lo = 1;
        hi = 0;
        return;
    }
    lo = low < kMin ? INT64_MIN : static_cast<int64_t>(low);
    hi = high > kMax ? INT64_MAX : static_cast<int64_t>(high);
}

// int64 elements stored in one piece read as the doubles they equal, two at
// a time (whole_as_double, values/numbers.hpp): exact while every element
// read lies within 2**51 of zero, which `spans` (the sums or'ed together)
// tells afterwards.
struct Int64AsDoubles {
    // Two 64-bit words, added with wraparound (no signed overflow).
    typedef uint64_t Words2 __attribute__((vector_size(16)));
    static constexpr uint64_t kBase = whole_as_double::kSignedBase;
    const int64_t *data;
    mutable Words2 spans = {0, 0};
    void prefetch(py::ssize_t i) const { __builtin_prefetch(data + i); }
    Doubles2 pair(py::ssize_t i) const {
        Words2 v;
        std::memcpy(&v, data + i, sizeof v);
        const Words2 sums = v + kBase;
        spans |= sums;
        Doubles2 d;
        const Words2 bits = sums | whole_as_double::kBits;
        std::memcpy(&d, &bits, sizeof d);
        return d - whole_as_double::offset(kBase);
    }
    double operator[](py::ssize_t i) const {
        const uint64_t sum = static_cast<uint64_t>(data[i]) + kBase;
        spans[0] |= sum;
        return whole_as_double::value(sum, kBase);
    }
    bool exact() const { return whole_as_double::exact(spans[0] | spans[1]); }
};

// A column of int64 in one piece, 4,096 rows at a time: scanned as the
// doubles its elements equal, in vector lanes (scan_contiguous), and again
// as whole numbers (scan_blocks with `holds`) when a stretch holds an element
// past 2**51 from zero. The bounds as doubles change no answer for the
// stretches kept, since a bound past 2**52 rounds to one past every element.
template <size_t Count, typename Values, typename Holds>
void scan_int64_as_doubles(py::ssize_t n, const uint8_t *skip, const uint64_t (&lowest)[Count],
                           const uint64_t (&width)[Count], const Values &values,
                           const Holds &holds, std::vector<py::ssize_t> &out,
                           std::vector<py::ssize_t> &nan_rows) {
    double lo[Count], hi[Count];
    for (size_t k = 0; k < Count; ++k) {
        lo[k] = static_cast<double>(static_cast<int64_t>(lowest[k]));
        hi[k] = static_cast<double>(static_cast<int64_t>(lowest[k] + width[k]));
    }
    constexpr py::ssize_t kStretch = 4096;
    const int64_t *data = reinterpret_cast<const int64_t *>(values.data);
    for (py::ssize_t start = 0; start < n; start += kStretch) {
        const py::ssize_t m = std::min(kStretch, n - start);
        const size_t before = out.size(), nan_before = nan_rows.size();
        const uint8_t *stretch_skip = skip ? skip + start : nullptr;
        const Int64AsDoubles stretch{data + start};
        scan_contiguous<Count>(m, stretch_skip, lo, hi, stretch, out, nan_rows);
        if (!stretch.exact()) {
            out.resize(before);
            nan_rows.resize(nan_before);
            const StridedValues<int64_t> rest{reinterpret_cast<const char *>(data + start),
                                             static_cast<py::ssize_t>(sizeof(int64_t))};
            scan_blocks(m, stretch_skip, rest, holds, out, nan_rows);
        }
        for (size_t k = before; k < out.size(); ++k) out[k] += start;
    }
}

// The whole numbers a list of bounds holds: closed intervals of int64 in
// increasing order, none overlapping or next to another (a row lies outside
// every bounds exactly when its element lies in none of them). Bounds that
// hold no whole number give none.
using WholeIntervals = std::vector<std::pair<int64_t, int64_t>>;

WholeIntervals whole_union(const std::vector<Bounds> &bounds) {
    WholeIntervals held;
    for (const Bounds &b : bounds) {
        int64_t lo, hi;
        closed_whole(b, lo, hi);
        if (lo <= hi) held.emplace_back(lo, hi);
    }
    std::sort(held.begin(), held.end());
    WholeIntervals out;
    for (const auto &[lo, hi] : held) {
        if (!out.empty() && (lo <= out.back().second ||
                             (out.back().second < INT64_MAX && lo == out.back().second + 1))) {
            out.back().second = std::max(out.back().second, hi);
            continue;
        }
        out.emplace_back(lo, hi);
    }
    return out;
}

// Each interval as its lowest whole number and its width, a row inside when
// v - lowest <= width in unsigned arithmetic (one comparison, which holds
// exactly for lowest <= v <= highest).
template <size_t Count>
void scan_whole(const ColumnView &column, const uint8_t *skip, const WholeIntervals &held,
                std::vector<py::ssize_t> &out, std::vector<py::ssize_t> &nan_rows) {
    uint64_t lowest[Count], width[Count];
    for (size_t k = 0; k < Count; ++k) {
        lowest[k] = static_cast<uint64_t>(held[k].first);
        width[k] = static_cast<uint64_t>(held[k].second) - static_cast<uint64_t>(held[k].first);
    }
    auto holds = [&](int64_t v) {
        unsigned in = 0;
        for (size_t k = 0; k < Count; ++k)
            in |= static_cast<unsigned>(static_cast<uint64_t>(v) - lowest[k] <= width[k]);
        return in;
    };
    const py::ssize_t n = column.size();
    const StridedValues<int64_t> values{column.data(), column.stride()};
    if (column.stride() == static_cast<py::ssize_t>(sizeof(int64_t)))
        return scan_int64_as_doubles<Count>(n, skip, lowest, width, values, holds, out, nan_rows);
    scan_blocks(n, skip, values, holds, out, nan_rows);
}

// The widest span of whole numbers that many intervals are tested in by a
// bit per number (8 KB, held in the first-level cache).
constexpr uint64_t kBitmapSpan = uint64_t{1} << 16;

// Many intervals within a span of at most kBitmapSpan whole numbers: a row
// inside when the bit of its number is set, with no jump (a number outside
// the span reads the one clear bit past it).
void scan_whole_bitmap(const ColumnView &column, const uint8_t *skip, const WholeIntervals &held,
                       std::vector<py::ssize_t> &out, std::vector<py::ssize_t> &nan_rows) {
    const auto base = static_cast<uint64_t>(held.front().first);
    const uint64_t span = static_cast<uint64_t>(held.back().second) - base + 1;
    std::vector<uint64_t> bits(static_cast<size_t>(span / 64 + 1), 0);
    for (const auto &[lo, hi] : held)
        for (uint64_t u = static_cast<uint64_t>(lo) - base; u <= static_cast<uint64_t>(hi) - base; ++u)
            bits[static_cast<size_t>(u >> 6)] |= uint64_t{1} << (u & 63);
    const uint64_t *words = bits.data();
    auto holds = [words, base, span](int64_t v) {
        uint64_t u = static_cast<uint64_t>(v) - base;
        u = u < span ? u : span;
        return static_cast<unsigned>(words[u >> 6] >> (u & 63)) & 1u;
    };
    scan_blocks(column.size(), skip, StridedValues<int64_t>{column.data(), column.stride()}, holds, out,
                nan_rows);
}

// A column of int64 scanned against the whole numbers its bounds hold, in
// one pass without a jump per row: up to eight intervals compared in turn,
// more in a narrow span by a bit per number; false, having scanned nothing,
// for any other column (narrower whole numbers, rare in payloads, keep the
// long double comparison) or many intervals over a wide span.
bool scan_whole_numbers(const ColumnView &column, const uint8_t *skip,
                        const std::vector<Bounds> &bounds, std::vector<py::ssize_t> &out,
                        std::vector<py::ssize_t> &nan_rows) {
    if (column.kind() != ColumnView::Int || column.itemsize() != 8) return false;
    const WholeIntervals held = whole_union(bounds);
    switch (held.size()) {
    case 0:
        // No whole number inside: every row lies outside.
        for (py::ssize_t i = 0; i < column.size(); ++i)
            if (!(skip && skip[i])) out.push_back(i);
        return true;
    case 1: scan_whole<1>(column, skip, held, out, nan_rows); return true;
    case 2: scan_whole<2>(column, skip, held, out, nan_rows); return true;
    case 3: scan_whole<3>(column, skip, held, out, nan_rows); return true;
    case 4: scan_whole<4>(column, skip, held, out, nan_rows); return true;
    default: break;
    }
    if (static_cast<uint64_t>(held.back().second) - static_cast<uint64_t>(held.front().first) < kBitmapSpan) {
        scan_whole_bitmap(column, skip, held, out, nan_rows);
        return true;
    }
    switch (held.size()) {
    case 5: scan_whole<5>(column, skip, held, out, nan_rows); return true;
    case 6: scan_whole<6>(column, skip, held, out, nan_rows); return true;
    case 7: scan_whole<7>(column, skip, held, out, nan_rows); return true;
    case 8: scan_whole<8>(column, skip, held, out, nan_rows); return true;
    default: return false;
    }
}

// The scan of rows_outside_all for other numbers, in long double precision.
template <typename ValueAt>
void scan_exact(py::ssize_t n, const uint8_t *skip, const std::vector<Bounds> &bounds,
                ValueAt &&value_at, std::vector<py::ssize_t> &out,
                std::vector<py::ssize_t> &nan_rows) {
    for (py::ssize_t i = 0; i < n; ++i) {
        if (skip && skip[i]) continue;
        const long double v = value_at(i);
        bool inside = false;
        for (const Bounds &b : bounds)
            if (!b.outside(v)) {
                inside = true;
                break;
            }
        if (!inside) {
            if (std::isnan(v)) nan_rows.push_back(i);
            else out.push_back(i);
        }
    }
}

// The tests' own answers on a few elements spread over the column agree with
// their bounds, asked as a row meets them: in order, while the earlier ones
// find the element outside.
bool samples_agree(const ColumnView &column, const uint8_t *skip,
                   const std::vector<BoundedTest> &tests, size_t samples) {
    const py::ssize_t n = column.size();
    const auto step = static_cast<py::ssize_t>(sample_step(static_cast<size_t>(n), samples));
    for (py::ssize_t start = 0; start < n; start += step) {
        py::ssize_t i = start;
        while (i < n && ((skip && skip[i]) || std::isnan(static_cast<double>(column.exact_number_at(i)))))
            ++i;
        if (i == n) return true;
        const long double v = column.exact_number_at(i);
        for (const BoundedTest &t : tests) {
            const bool outside = t.bounds.outside(v);
            if (((*t.outside)(column.python_at(i)) != 0) != outside) return false;
            if (!outside) break;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<py::ssize_t>> rows_outside_all(const ColumnView &column, const uint8_t *skip,
                                                         const std::vector<BoundedTest> &tests,
                                                         std::vector<py::ssize_t> &nan_rows,
                                                         size_t samples) {
    if (!column.is_numeric() || tests.empty()) return std::nullopt;
    if (!samples_agree(column, skip, tests, samples)) return std::nullopt;
    std::vector<py::ssize_t> out;
    const py::ssize_t n = column.size();
    if (column.kind() == ColumnView::Float && column.itemsize() == 8) {
        // Doubles compared with bounds that are doubles themselves (plain_bound
        // keeps no other): the same answers in double precision; narrower
        // floats against bounds of their own width (held_closed).
        std::vector<Closed> intervals;
        for (const BoundedTest &t : tests)
            intervals.push_back(held_closed(column, closed(t.bounds.in_doubles())));
        scan_doubles(column, skip, intervals, out, nan_rows);
    } else {
        std::vector<Bounds> bounds;
        for (const BoundedTest &t : tests) bounds.push_back(t.bounds);
        if (!scan_whole_numbers(column, skip, bounds, out, nan_rows))
            scan_exact(n, skip, bounds, [&](py::ssize_t i) { return column.exact_number_at(i); },
                       out, nan_rows);
    }
    return out;
}

namespace {

// Where a scan of KeyedPass::run stands, kept from one part of the column to
// the next: each slot's rows seen so far and the next of them sampled.
struct KeyedState {
    std::vector<size_t> seen, next, step;
    explicit KeyedState(const std::vector<KeyedPass::Key> &keys)
        : seen(keys.size() + 1, 0), next(keys.size() + 1, SIZE_MAX), step(keys.size() + 1, 0) {
        for (size_t k = 0; k < keys.size(); ++k) {
            step[k] = sample_step(keys[k].rows);
            next[k] = 0;
        }
    }
};

// The scan of KeyedPass::run over `n` rows, the first of them row `first`
// of the column (`codes` and `skip` are the part's own): `slot` of a row's
// code (code + 1) is the key owning it, or `keys.size()` for none (bounds no
// element lies outside but NaN); skipped rows go to none as well. A row
// outside its key's bounds (a NaN element is outside every bounds) is the
// one rare branch; the rows at each key's sample positions are kept with
// their answers.
template <typename Number, typename Values>
void keyed_scan(py::ssize_t n, py::ssize_t first, const int32_t *codes, const std::vector<int32_t> &slot,
                const uint8_t *skip, const Values &value_at, const std::vector<BoundsOf<Number>> &bounds,
                KeyedState &state, std::vector<KeyedPass::Key> &keys) {
    const size_t none = keys.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        size_t k = static_cast<size_t>(slot[static_cast<size_t>(codes[i] + 1)]);
        if (skip) k = skip[i] ? none : k;
        const Number v = value_at[i];
        const bool out = bounds[k].outside(v);
        if (__builtin_expect(state.seen[k]++ == state.next[k], 0)) {
            state.next[k] += state.step[k];
            if (!std::isnan(static_cast<double>(v))) {
                keys[k].samples.push_back(first + i);
                keys[k].sample_answers.push_back(out);
            }
        }
        if (__builtin_expect(out, 0) && k != none) {
            if (std::isnan(static_cast<double>(v))) keys[k].nan_rows.push_back(first + i);
            else keys[k].outside.push_back(first + i);
        }
    }
}

// keyed_scan over elements stored in one piece against closed bounds (row
// inside when lo <= v <= hi, `Value` the type they are compared in), its
// answers the same: the test of a row two comparisons with no branch, and
// the state of the scan held in plain arrays.
template <typename Value, typename Number>
void keyed_scan_closed(py::ssize_t n, py::ssize_t first, const int32_t *codes,
                       const std::vector<int32_t> &slot, const uint8_t *skip, const Number *values,
                       const std::vector<Value> &lo, const std::vector<Value> &hi, KeyedState &state,
                       std::vector<KeyedPass::Key> &keys) {
    const size_t none = keys.size();
    const int32_t *key_of = slot.data() + 1;
    const Value *lo_of = lo.data();
    const Value *hi_of = hi.data();
    size_t *seen_of = state.seen.data();
    const size_t *next_of = state.next.data();
    // The rare rows (samples, rows outside), out of the loop so that its
    // state stays in registers.
    const auto rare = [&](size_t k, py::ssize_t i, Value v, bool out, bool sampled) __attribute__((noinline)) {
        const bool nan = std::isnan(static_cast<double>(v));
        if (sampled) {
            state.next[k] += state.step[k];
            if (!nan) {
                keys[k].samples.push_back(first + i);
                keys[k].sample_answers.push_back(out);
            }
        }
        if (out && k != none) {
            if (nan) keys[k].nan_rows.push_back(first + i);
            else keys[k].outside.push_back(first + i);
        }
    };
    for (py::ssize_t i = 0; i < n; ++i) {
        size_t k = static_cast<size_t>(key_of[codes[i]]);
        if (skip && skip[i]) k = none;
        const Value v = values[i];
        const bool out = !(v >= lo_of[k] && v <= hi_of[k]);
        const bool sampled = seen_of[k]++ == next_of[k];
        if (__builtin_expect(sampled | (out & (k != none)), 0)) rare(k, i, v, out, sampled);
    }
}

// keyed_scan over contiguous doubles (or float32): every bounds closed
// (closed()).
template <typename Number>
void keyed_scan_doubles(py::ssize_t n, py::ssize_t first, const int32_t *codes,
                        const std::vector<int32_t> &slot, const uint8_t *skip, const Number *values,
                        const std::vector<BoundsOf<double>> &bounds, KeyedState &state,
                        std::vector<KeyedPass::Key> &keys) {
    std::vector<double> lo(bounds.size()), hi(bounds.size());
    for (size_t k = 0; k < bounds.size(); ++k) {
        const Closed c = closed(bounds[k]);
        lo[k] = c.lo;
        hi[k] = c.hi;
    }
    keyed_scan_closed(n, first, codes, slot, skip, values, lo, hi, state, keys);
}

// keyed_scan over contiguous int64: every bounds as the closed interval of
// whole numbers it holds (closed_whole), compared exactly as int64.
void keyed_scan_int64(py::ssize_t n, py::ssize_t first, const int32_t *codes,
                      const std::vector<int32_t> &slot, const uint8_t *skip, const int64_t *values,
                      KeyedState &state, std::vector<KeyedPass::Key> &keys) {
    std::vector<int64_t> lo(keys.size() + 1), hi(keys.size() + 1);
    for (size_t k = 0; k < keys.size(); ++k) closed_whole(keys[k].bounds, lo[k], hi[k]);
    lo[keys.size()] = INT64_MIN;  // no key: every row inside
    hi[keys.size()] = INT64_MAX;
    keyed_scan_closed(n, first, codes, slot, skip, values, lo, hi, state, keys);
}

struct ExactNumbers {
    const ColumnView &column;
    long double operator[](py::ssize_t i) const { return column.exact_number_at(i); }
};

// The scan of one part of the column (see keyed_scan).
void keyed_scan_part(const ColumnView &column, py::ssize_t first, const int32_t *codes,
                     const std::vector<int32_t> &slot, const uint8_t *skip, KeyedState &state,
                     std::vector<KeyedPass::Key> &keys) {
    const py::ssize_t n = column.size();
    if (column.kind() == ColumnView::Float && column.itemsize() == 8) {
        // Narrower floats as held, against bounds of their own (held_bounds).
        std::vector<BoundsOf<double>> bounds;
        for (const KeyedPass::Key &key : keys) bounds.push_back(held_bounds(column, key.bounds.in_doubles()));
        bounds.push_back({-INFINITY, INFINITY, true, true});
        if (column.narrow_data()) {
            if (column.held_width() == 4 && column.narrow_stride() == static_cast<py::ssize_t>(sizeof(float)) &&
                reinterpret_cast<uintptr_t>(column.narrow_data()) % alignof(float) == 0)
                keyed_scan_doubles(n, first, codes, slot, skip,
                                   reinterpret_cast<const float *>(column.narrow_data()), bounds, state, keys);
            else
                with_held_floats(column, [&](const auto &values) {
                    keyed_scan(n, first, codes, slot, skip, values, bounds, state, keys);
                });
        } else if (column.stride() == static_cast<py::ssize_t>(sizeof(double)) &&
                   reinterpret_cast<uintptr_t>(column.data()) % alignof(double) == 0) {
            keyed_scan_doubles(n, first, codes, slot, skip, reinterpret_cast<const double *>(column.data()),
                               bounds, state, keys);
        } else {
            keyed_scan(n, first, codes, slot, skip, StridedValues<double>{column.data(), column.stride()},
                       bounds, state, keys);
        }
    } else if (column.kind() == ColumnView::Int && column.itemsize() == 8 &&
               column.stride() == static_cast<py::ssize_t>(sizeof(int64_t)) &&
               reinterpret_cast<uintptr_t>(column.data()) % alignof(int64_t) == 0) {
        keyed_scan_int64(n, first, codes, slot, skip, reinterpret_cast<const int64_t *>(column.data()), state,
                         keys);
    } else {
        std::vector<BoundsOf<long double>> bounds;
        for (const KeyedPass::Key &key : keys) bounds.push_back(key.bounds);
        bounds.push_back({-INFINITY, INFINITY, true, true});
        keyed_scan(n, first, codes, slot, skip, ExactNumbers{column}, bounds, state, keys);
    }
}

}  // namespace

void KeyedPass::run(const std::vector<Part> &parts, const int32_t *codes,
                    const std::vector<size_t> &group_rows, const std::vector<int32_t> &owner,
                    const uint8_t *skip) {
    py::ssize_t n = 0;
    for (const Part &part : parts) {
        if (part.first != n) raise(PyExc_ValueError, "a column's parts do not follow one another");
        n += part.view->size();
    }
    const auto none = static_cast<int32_t>(keys.size());
    std::vector<int32_t> slot(owner.size() + 1, none);
    for (size_t c = 0; c < owner.size(); ++c) {
        if (owner[c] < 0) continue;
        slot[c + 1] = owner[c];
        keys[static_cast<size_t>(owner[c])].rows += group_rows[c];
    }
    // The rows left out, taken from their keys' counts (eight marks at a
    // time; the last few one by one).
    for (py::ssize_t i = 0; skip && i < n; i += 8) {
        const py::ssize_t end = std::min(n, i + 8);
        uint64_t word = 1;
        if (end - i == 8) std::memcpy(&word, skip + i, sizeof word);
        if (word == 0) continue;
        for (py::ssize_t j = i; j < end; ++j) {
            const int32_t k = slot[static_cast<size_t>(codes[j] + 1)];
            if (skip[j] && k != none) --keys[static_cast<size_t>(k)].rows;
        }
    }
    KeyedState state(keys);
    for (const Part &part : parts)
        keyed_scan_part(*part.view, part.first, codes + part.first, slot,
                        skip ? skip + part.first : nullptr, state, keys);
}

namespace {
// The part holding the column's row `row` (parts in row order, from row 0).
const KeyedPass::Part &part_of(const std::vector<KeyedPass::Part> &parts, py::ssize_t row) {
    auto after = std::upper_bound(parts.begin(), parts.end(), row,
                                  [](py::ssize_t r, const KeyedPass::Part &p) { return r < p.first; });
    if (after == parts.begin() || row - std::prev(after)->first >= std::prev(after)->view->size())
        raise(PyExc_IndexError, "a row lies outside the column's parts");
    return *std::prev(after);
}
}  // namespace

std::optional<std::vector<py::ssize_t>> KeyedPass::outside_rows(const std::vector<Part> &parts, size_t k,
                                                                const OutsideTest &outside) const {
    const Key &key = keys[k];
    for (size_t j = 0; j < key.samples.size(); ++j) {
        const Part &part = part_of(parts, key.samples[j]);
        if (outside(part.view->python_at(key.samples[j] - part.first)) != key.sample_answers[j])
            return std::nullopt;
    }
    if (key.nan_rows.empty()) return key.outside;
    // The NaN rows asked part by part, in row order.
    std::vector<py::ssize_t> nan_outside;
    for (size_t m = 0; m < key.nan_rows.size();) {
        const Part &part = part_of(parts, key.nan_rows[m]);
        const py::ssize_t end = part.first + part.view->size();
        std::vector<py::ssize_t> local;
        for (; m < key.nan_rows.size() && key.nan_rows[m] < end; ++m)
            local.push_back(key.nan_rows[m] - part.first);
        const std::vector<uint8_t> asked = test_each(*part.view, local, outside);
        for (size_t j = 0; j < asked.size(); ++j)
            if (asked[j]) nan_outside.push_back(part.first + local[j]);
    }
    return merged_rows(key.outside, nan_outside);
}

}  // namespace zh
