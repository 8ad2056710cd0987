// A Python per-value outside test (is this value outside the stored range or
// distribution?) that behaves as a plain comparison with two bounds, answered
// natively for the elements of numeric columns. Whether it behaves so is
// learned by asking it about the bounds themselves, a point between them, the
// nearest numbers beyond them, the infinities and a few of the column's own
// elements; a test that answers otherwise anywhere keeps being asked value by
// value.
#pragma once

#include "python/errors.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zh {

template <typename Number>
struct BoundsOf {
    Number lo, hi;
    bool lo_inside, hi_inside;
    bool outside(Number v) const {
        return !((lo_inside ? v >= lo : v > lo) && (hi_inside ? v <= hi : v < hi));
    }
};

struct Bounds : BoundsOf<long double> {
    // The same bounds in double precision, exact for every bound plain_bound
    // gives (doubles, and whole numbers up to 2**53).
    BoundsOf<double> in_doubles() const {
        return {static_cast<double>(lo), static_cast<double>(hi), lo_inside, hi_inside};
    }
};

// A bound as a plain number (int, float, numpy number; ints beyond double
// precision are not), or nothing.
std::optional<long double> plain_bound(const py::handle &value);

// The outside test: the value (a new reference handed over) -> 0/1, or throws.
using OutsideTest = std::function<uint8_t(py::object)>;

// Probes `outside` at the bounds `lo` and `hi`. Nothing when a bound is no
// plain finite number, lo > hi, some answer differs from a plain comparison,
// or a probe raises TypeError, ValueError or ArithmeticError (a test that
// does not take such a value); any other error is raised.
std::optional<Bounds> probe_bounds(const py::handle &lo, const py::handle &hi,
                                   const OutsideTest &outside);

// The bounds of a distribution (a mapping) that carries them as plain numbers
// under "lower" and "upper", probed with its outside test; nothing for any
// other distribution, or when the column is not numeric.
std::optional<Bounds> probe_distribution(const ColumnView &column, const py::handle &distribution,
                                         const OutsideTest &outside);

// The test's answers for the elements at `positions` of `column`, in order:
// with `bounds` on a numeric column, compared natively, except NaN elements,
// which are asked of the test (one call per bit pattern); the natively
// answered elements are checked against the test on a few of them first,
// and a difference leaves every element to the test. Without bounds, or on
// an object column, every element is asked (test_each).
std::vector<uint8_t> test_with_bounds(const ColumnView &column,
                                      const std::vector<py::ssize_t> &positions,
                                      const std::optional<Bounds> &bounds,
                                      const OutsideTest &outside);

// The rows of a numeric column tested key by key in one pass: each row's
// group code (codes[i], -1 for none) leads to the key that owns the group
// (owner[code], -1 for none), and the row's element is compared with
// that key's bounds. Rows marked in `skip` (may be null) are left out.
// For each key it keeps what test_with_bounds keeps of the key's rows (the
// rows the key owns, in row order): the rows natively found outside, the
// NaN rows, and the few rows spread over them that are asked of the test.
struct KeyedPass {
    struct Key {
        Bounds bounds;
        size_t rows = 0;  // the number of rows the key owns
        std::vector<py::ssize_t> outside;     // outside the bounds, in row order
        std::vector<py::ssize_t> nan_rows;    // NaN elements, in row order
        std::vector<py::ssize_t> samples;     // rows to ask of the test
        std::vector<uint8_t> sample_answers;  // their native answers
    };
    std::vector<Key> keys;

    // A part of the column: its elements, the first of them the column's
    // row `first` (a pyarrow column's chunks read where they lie).
    struct Part {
        const ColumnView *view;
        py::ssize_t first;
    };

    // `keys` holds each key's bounds (its `rows` counted here, from
    // `group_rows`, the number of rows of each code, skipped ones among
    // them); `owner` has an entry for every code: its key, or -1. The
    // column comes in `parts`, one after the other from row 0; `codes` and
    // `skip` hold a row of each of the column's rows.
    void run(const std::vector<Part> &parts, const int32_t *codes, const std::vector<size_t> &group_rows,
             const std::vector<int32_t> &owner, const uint8_t *skip);

    // The rows of key `k` that its test finds outside, in row order: its
    // samples asked of the test first, then its NaN elements (one call per
    // bit pattern), as test_with_bounds asks them; nothing when a sample's
    // answer differs from the bounds (the caller asks every row).
    std::optional<std::vector<py::ssize_t>> outside_rows(const std::vector<Part> &parts, size_t k,
                                                         const OutsideTest &outside) const;
};

// The elements of a column that miss a value, as pandas' isna finds them on
// the column `series` as given (the rows the platform's base drops with
// payload.dropna, so that both roads check the same rows; the rule of
// missing values, values/dtypes.hpp missing_by_mask): in a numpy float column
// its NaN elements (`nan`; rows_outside_all hands them back apart), in an
// object column those marked in `mask`; in a column of pandas' own dtypes
// (nullable, pyarrow-backed) the rows its mask marks, in `mask`, a NaN it
// holds being a value that the check tests; numpy's integer and bool columns
// miss none.
struct MissingValues {
    // `gaps` (empty, or one entry per element, taken over): elements that
    // are no value whatever they hold, as a column read in place marks them
    // (its mask).
    MissingValues(const py::handle &series, const ColumnView &column,
                  std::vector<uint8_t> &&gaps = {});
    // A chunk of a pyarrow column of numbers read in place, a NaN it holds
    // being a value: no mask yet (none is kept when it misses no value;
    // KeptInPlace writes the mask of one that does from its bitmap as it
    // reads the chunk), and `none_kept` as `nulls` says.
    static MissingValues of_chunk(const ColumnView &chunk, const ChunkNulls &nulls);
    bool nan = false;
    std::vector<uint8_t> mask;
    // No element holds a value (or there is none).
    bool none_kept = false;
    const uint8_t *skip() const { return mask.empty() ? nullptr : mask.data(); }

private:
    MissingValues() = default;
};

// The number of a column's elements a native scan asks of an outside test.
inline constexpr size_t kOutsideSamples = 8;

// A payload column read in place (PayloadColumn::Read::InPlace) with the
// rows the check leaves out as missing (MissingValues): its one view, or
// each chunk of a pyarrow column read chunk by chunk, with its own. Takes
// over the column's gaps; the mask of a chunk missing values is written
// from its bitmap only as the chunk is read, into one buffer for them all
// (held in the cache while the chunk is scanned).
class KeptInPlace {
public:
    explicit KeptInPlace(PayloadColumn &column);
    // No row of any part holds a value.
    bool none_kept() const;
    // The rows `find(view, missing, samples)` gives of each part (rows of
    // that view, in row order), as rows of the whole column, in row order.
    // `samples` is the part's share of the elements a native scan asks of
    // the outside test (rows_outside_all): the column's few samples spread
    // over its chunks, not asked again of every chunk.
    template <typename Find>
    std::vector<py::ssize_t> rows(Find &&find) {
        if (parts_.size() == 1 && !parts_[0].nulls)
            return find(*parts_[0].view, &parts_[0].missing, kOutsideSamples);
        const size_t share = (kOutsideSamples + parts_.size() - 1) / parts_.size();
        std::vector<py::ssize_t> out;
        for (Part &part : parts_) {
            if (part.nulls) {
                scratch_.resize(static_cast<size_t>(part.nulls->length));
                part.nulls->mark(scratch_.data());
                part.missing.mask.swap(scratch_);
            }
            std::vector<py::ssize_t> found = find(*part.view, &part.missing, share);
            if (part.nulls) part.missing.mask.swap(scratch_);
            for (py::ssize_t row : found) out.push_back(part.first + row);
        }
        return out;
    }

private:
    struct Part {
        const ColumnView *view;
        MissingValues missing;
        py::ssize_t first;
        const ChunkNulls *nulls = nullptr;  // a chunk's bitmap, when it misses a value
    };
    std::vector<Part> parts_;
    std::vector<uint8_t> scratch_;
};

// The rows of `column` that `missing` (may be null: every row) keeps, in order.
std::vector<py::ssize_t> rows_kept(const ColumnView &column, const MissingValues *missing);

// Two lists of rows in ascending order, as one.
std::vector<py::ssize_t> merged_rows(const std::vector<py::ssize_t> &a,
                                     const std::vector<py::ssize_t> &b);

// A test with the bounds it was probed to compare with.
struct BoundedTest {
    Bounds bounds;
    const OutsideTest *outside;
};

// The rows of a numeric `column` (every row but those marked in `skip`, which
// may be null) whose element lies outside the bounds of every one of `tests`,
// in row order, answered natively in one pass. NaN elements are answered by
// no bounds: their rows go to `nan_rows`, in row order, for the caller to ask
// of the tests or to leave out as missing values. A few of the column's own
// elements (`samples` of them), spread over it, are first asked of the tests
// as the element of a row meets them one after the other (the first test,
// and the next ones while the earlier ones find it outside): nothing is
// returned when a test answers otherwise than its bounds, and the caller
// asks every element.
std::optional<std::vector<py::ssize_t>> rows_outside_all(const ColumnView &column, const uint8_t *skip,
                                                         const std::vector<BoundedTest> &tests,
                                                         std::vector<py::ssize_t> &nan_rows,
                                                         size_t samples = kOutsideSamples);

}  // namespace zh
