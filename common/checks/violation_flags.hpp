// Violation flags of the online constraint kinds: the result frame's column
// named by the constraint id receives 1 on every row whose "scoring_id" is
// among the scoring ids of the violating payload rows.
#pragma once

#include "python/errors.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zh {

// How a membership test of scoring ids was answered: natively by the place
// of each violating id among result ids held in increasing order, a bitmap
// of the violating ids' span or a hash set of them, or by a Python set.
enum class MemberTable { InOrder, Bitmap, HashSet, PythonSet };

// `positions` are row positions (not index labels, so repeated labels cannot
// hide a violating row) among the `rows` payload rows that were checked in
// column `checked`. Reads payload["scoring_id"] (which must hold `rows` rows:
// a mapping of columns of other lengths is a ValueError naming both columns)
// at those positions, selects the rows of `result_df` whose "scoring_id" is
// among them and writes the integer 1 into their cells of column `id` in one
// assignment. Nothing else of `result_df` is written; a missing "scoring_id"
// fails before anything is written.
// Two ids are the same id when Python's == finds them equal, numpy's scalars
// taken as Python numbers: 3, 3.0 and numpy.uint8(3) are one id, whatever
// column type holds them (numpy integers of any width and sign, floats,
// pandas' nullable Int64, UInt64 and Float64, objects); 2**53 + 1 and the
// float 2.0**53 are two ids, as == is exact between ints and floats. Whole
// numbers of int64's range are compared natively, every other id (texts,
// fractions, bools, unsigned ids from 2**63) through a Python set by the
// same rule; an id without a hash (a list) is a TypeError naming the frame
// and the row. A missing id (NaN, None, NA) equals none: a result row
// without one is never flagged, and violating payload rows without one are
// told in a ZerinHalvoWarning. Float ids from 2**53 on (2**24 for float32),
// where neighbouring whole numbers share one float, are compared as the
// numbers they hold and told in a ZerinHalvoWarning naming 'scoring_id', the
// frame and how many there are. Returns the table that answered.
MemberTable flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id);

// ---------------------------------------------------------------------------
// How a check's flags reach result_df[id]
// ---------------------------------------------------------------------------
// The batch template check leaves every result column as int64 0/1: an
// int64 column held by the frame is written where it lies, so that neither
// the column nor the block pandas keeps it in with other columns is copied;
// any other column (bools, other widths, floats, pandas' own types) is
// replaced once by its int64 form. The kinds' own checks, called alone,
// leave truth values: a column of bools held by the frame is written where
// it lies. The online kinds write a 1 (True in a column of bools) on the
// flagged rows of a column of numpy bools or integers where it lies, and
// into any other column through pandas (writeable_flags below).

// The numpy array that holds result_df[id] in the frame itself, writable in
// place, when its dtype's kind is among `kinds` (numpy's kind letters: "b"
// bool, "i" and "u" integers, "f" floats); else a null object, as for a
// label that names several columns or none, a column of an extension type,
// and any frame under pandas' copy-on-write (whose shared storage must not
// be written).
py::object column_storage(const py::handle &result_df, const py::handle &id, const char *kinds);

// The cells of result_df[id] when it is a column of bools or integers held
// by the frame (column_storage of kinds "biu"), written where they lie.
// `int64_only`: only an int64 column (the template's form) is taken.
class FlagCells {
public:
    FlagCells(const py::handle &result_df, const py::handle &id, bool int64_only = false);
    explicit operator bool() const { return data_ != nullptr; }
    bool bools() const { return bools_; }
    // Every cell as its flag (n entries): 1 (True) or 0 (False).
    void put_all(const uint8_t *flags, py::ssize_t n) const;
    // Row i's cell as 1 (True) or 0 (False), in the column's width.
    void put(py::ssize_t i, bool flag) const {
        char *cell = data_ + i * stride_;
        switch (itemsize_) {
        case 1: *reinterpret_cast<uint8_t *>(cell) = flag; break;
        case 2: { const uint16_t v = flag; std::memcpy(cell, &v, sizeof v); break; }
        case 4: { const uint32_t v = flag; std::memcpy(cell, &v, sizeof v); break; }
        default: { const uint64_t v = flag; std::memcpy(cell, &v, sizeof v); break; }
        }
    }

private:
    py::object storage_;
    char *data_ = nullptr;
    py::ssize_t stride_ = 0, itemsize_ = 0;
    bool bools_ = false;
};

// result_df[label] = flags (a numpy bool array of one entry per result row),
// every row taking its flag. `template_form`: the batch template check's
// flags, as int64 0/1, written where the column lies when it is an int64
// column held by the frame, else as a new int64 column. Without it the
// column becomes the bool flags, written where it lies when it is a bool
// column.
void write_flag_column(const py::handle &result_df, const py::handle &label,
                       const py::array &flags, bool template_form);

// A 1 (True) in result_df[label] on every row whose flag is set (`n`
// entries), where the column lies when it is a column of bools or integers
// held by the frame (FlagCells): true when so written, false (nothing
// written) for any other column. `template_form`: the template check's
// flags, into an int64 column only.
bool set_flag_cells(const py::handle &result_df, const py::handle &label, const uint8_t *flags,
                    py::ssize_t n, bool template_form = false);

// result_df[label] replaced by its int64 form (numpy's astype) with a 1 on
// every row whose flag is set (`n` entries), when it is a column of numpy
// bools or integers (which hold no missing value): true when so replaced,
// false (nothing written) for any other column.
bool replace_as_int64(const py::handle &result_df, const py::handle &label,
                      const uint8_t *flags, py::ssize_t n);

// The template check's last step: result_df[id] left as it is when it is an
// int64 column, else replaced by its int64 form (pandas' astype, which
// refuses a missing value and then leaves the column as the kind left it).
void finish_flag_column(const py::handle &result_df, const py::handle &id);

// Row positions whose flag is set.
std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags);

}  // namespace zh
