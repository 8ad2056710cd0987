// Row selections of a pandas Series by comparison with a value, with pandas'
// own semantics: `series == value` and `(series >= low) & (series <= high)`.
//
// The common cases run natively over the column's buffer: int64, float64 and
// bool columns compared with Python (or numpy) numbers, and object columns
// compared for equality with a text or a number. Every other case (other
// dtypes, other kinds of value, comparisons pandas refuses) is handed to
// pandas on the selected rows, so results and errors stay pandas' own.
#pragma once

#include "python/errors.hpp"
#include "values/values.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zh {

// Row positions (0-based, ascending). Positions handed in as `among` must lie
// inside the column; any that do not raise a ValueError before a row is read.
using Positions = std::vector<int64_t>;

// A numpy int64 array of the positions (for DataFrame.take / Series.take).
py::array_t<int64_t> positions_array(const Positions &positions);

class SeriesMatch {
public:
    // `series` is a pandas Series; it is read once, without a copy for the
    // native kinds.
    explicit SeriesMatch(py::object series);

    py::ssize_t size() const { return size_; }
    const py::object &series() const { return series_; }

    // Positions among `among` (every row when null) where series == value.
    Positions equal(const py::handle &value, const Positions *among = nullptr) const;
    // Positions among `among` where low <= series <= high (both comparisons
    // made, the lower one first).
    Positions between(const py::handle &low, const py::handle &high,
                      const Positions *among = nullptr) const;
    // The number of such positions.
    int64_t count_equal(const py::handle &value, const Positions *among = nullptr) const;
    int64_t count_between(const py::handle &low, const py::handle &high,
                          const Positions *among = nullptr) const;
    // One flag per row of `among` (every row when null): 1 where the test
    // holds.
    std::vector<uint8_t> equal_flags(const py::handle &value,
                                     const Positions *among = nullptr) const;
    std::vector<uint8_t> between_flags(const py::handle &low, const py::handle &high,
                                       const Positions *among = nullptr) const;
    // Rows holding a missing value (pandas' isna): a missing value matches
    // only a missing value.
    Positions missing(const Positions *among = nullptr) const;
    std::vector<uint8_t> missing_flags(const Positions *among = nullptr) const;
    // The same flags when the comparison runs natively; false (the flags
    // then mean nothing) when it is pandas' to make, which the caller may
    // then make on another selection of rows.
    bool native_equal_flags(const py::handle &value, const Positions *among,
                            std::vector<uint8_t> &flags) const;
    bool native_between_flags(const py::handle &low, const py::handle &high,
                              const Positions *among, std::vector<uint8_t> &flags) const;

private:
    enum class Kind { Int64, Float64, Bool, Object, Other };

    // Hand `visit` the native test of a row position, or return false when
    // the comparison is pandas' to make.
    template <typename Visit>
    bool equal_native(const py::handle &value, Visit &&visit) const;
    template <typename Visit>
    bool between_native(const py::handle &low, const py::handle &high, Visit &&visit) const;
    // The pandas comparison on the selected rows, as a vector of flags.
    std::vector<uint8_t> pandas_equal(const py::handle &value, const Positions *among) const;
    std::vector<uint8_t> pandas_between(const py::handle &low, const py::handle &high,
                                        const Positions *among) const;
    py::object selected(const Positions *among) const;

    py::object series_;
    Kind kind_ = Kind::Other;
    std::optional<ColumnView> view_;
    py::ssize_t size_ = 0;
};

}  // namespace zh
