// Frame-level steps of the violation checks, done natively: dropping the
// rows that hold a null in given columns, and writing per-row flags of the
// checked payload rows into a column of the caller's result frame, rows
// matched by row label.
#pragma once

#include "python/errors.hpp"
#include "values/arrow_buffers.hpp"
#include "values/arrow_texts.hpp"
#include "values/dtypes.hpp"
#include "values/values.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zh {

// payload.dropna(subset=columns): a new frame without the rows that hold a
// null (pandas' isna) in any of `columns`; the other rows keep their labels
// and `payload` is not changed. When no row is dropped, the new frame shares
// the payload's data (a shallow copy). A name missing from the payload is a
// KeyError listing the missing names, as pandas raises it.
//
// With `kept` (a list of column names, each in the payload once), a frame
// whose rows are dropped holds only those columns, in the payload's order:
// the rows of the columns a check reads are copied, not those of every
// payload column. Without it (or when a name of it is not one column of the
// payload) the new frame holds every column.
py::object drop_null_rows(const py::handle &payload, const py::handle &columns,
                          const py::handle &kept = py::handle());

// The rows of a payload that a check reads: those that hold a value in
// every checked column, the rows payload.dropna(subset=columns) keeps.
struct KeptRows {
    py::ssize_t rows = 0;  // payload rows
    py::ssize_t kept = 0;  // rows kept
    // A numpy bool array of one entry per payload row, true where the row is
    // kept; none (a null array) when every row is.
    py::array keep;
    // Set by the batch template check, which leaves the result column as
    // int64 0/1 once the kind's check has run: the kind writes its flags in
    // that form at once (replace_flags and or_flags with `as_int64`), into
    // the column where it lies when it is an int64 column held by the
    // frame, so that neither the column nor the block pandas keeps it in
    // with other columns is copied, else into a new int64 column.
    bool int64_flags = false;

    bool all() const { return kept == rows; }
    // Whether payload row `i` is kept.
    bool kept_at(py::ssize_t i) const {
        return all() || static_cast<const uint8_t *>(keep.data())[i] != 0;
    }
    // The keep entries (null when every row is kept).
    const uint8_t *mask() const {
        return all() ? nullptr : static_cast<const uint8_t *>(keep.data());
    }
};

// The rows of the pandas frame `payload` without a null (pandas' isna) in
// any of `columns`, a list or tuple of names each of which is one column of
// the payload; nothing when it is not (repeated column names, another kind
// of `columns`), where pandas' dropna must decide. A name missing from the
// payload is a KeyError listing the missing names, as pandas raises it.
std::optional<KeptRows> rows_with_values(const py::handle &payload, const py::handle &columns);

// `kept_flags` (one entry per kept row) spread over every payload row into
// `out` (rows.rows entries): a row that was not kept gets `dropped`.
void spread_flags(const KeptRows &rows, const uint8_t *kept_flags, uint8_t dropped, uint8_t *out);

// A column of a payload read natively: `payload[name]` (the payload's own
// KeyError when it has no such column), kept with its name and the object
// read. A payload is a pandas frame or a mapping of columns (Series, arrays,
// lists); the columns of a mapping may differ in length, so every check that
// reads several columns together compares their lengths first.
struct PayloadColumn {
    // How the values are read: as the column holds them, or as the keys of
    // stored values are matched (dates: a midnight value as its date, see
    // values/dtypes.hpp). A column of texts backed by pyarrow is read as keys
    // from pyarrow's buffers (`texts`). Grouped reads as Values, save such a
    // column of texts, read as Keys reads it: for a reader that groups the
    // rows by `texts` itself. InPlace reads as Values, save that a
    // pyarrow-backed column of numbers with a missing value is read on
    // pyarrow's own buffer (plain_form_in_place): its missing rows are
    // marked in `gaps`, and their elements hold whatever that buffer does,
    // for a reader that skips them. DatedKeys reads as Keys where the stored
    // keys name dates (values/dtypes.hpp's names_date): a text that spells a
    // date or a time in ISO 8601 is read as it (as_dated_texts).
    // DatedValues reads as DatedKeys, each such text as the date or time
    // itself (as_dated_values). InstantKeys and InstantValues read as
    // DatedKeys and DatedValues where some stored key names a time with a
    // zone: a time with a zone (zoned datetime64, a zoned datetime, a text
    // naming its zone) is read as the instant it is (Zones::Instants).
    enum class Read { Values, Keys, Grouped, InPlace, DatedKeys, DatedValues, InstantKeys,
                      InstantValues };

    // Which rows a column given `rows` holds: the kept ones, or, where the
    // caller can skip the dropped rows itself, every row when the column
    // reads each row alike whatever else it holds (no copy of the kept rows).
    enum class Rows { Kept, KeptOrAll };

    py::object name;
    // The column holds every payload row although `rows` drops some.
    bool all_rows;
    py::object series;
    // A column of texts backed by pyarrow read as keys: the codes of its rows
    // into its distinct texts, read from pyarrow's buffers with no Python
    // object per row; null for any other column or reading. `view` then
    // holds the distinct texts (texts->values), NOT one element per row:
    // such a column's rows are read through `texts` (match_rows below).
    std::shared_ptr<const ArrowTexts> texts;
    // Read::InPlace: 1 for each row whose element is no value (of `view`'s
    // size); empty for any other reading, or when every element is one.
    std::vector<uint8_t> gaps;
    // Read::InPlace of a pyarrow-backed column of numbers in several chunks
    // of many rows (as a parquet file is read): each chunk read where it
    // lies (arrow_number_chunks, values/arrow_buffers.hpp), in row order,
    // with its missing rows. `view` then holds no row (an empty column of
    // the chunks' type) and `gaps` is empty: such a column's rows are read
    // through `chunks`.
    struct Chunk {
        ColumnView view;
        ChunkNulls nulls;
        py::ssize_t first;
    };
    std::vector<Chunk> chunks;
    ColumnView view;
    // The payload the column was read from (a frame or a mapping of columns),
    // for a refusal that names its other columns.
    py::object payload;

    // With `rows` (of a pandas frame) that drop some rows, the column holds
    // the kept rows' values only, of the column's dtype, as the frame
    // payload.dropna(subset=columns) holds them (without its row labels);
    // see Rows for the one exception.
    PayloadColumn(const py::handle &payload, const py::handle &column_name,
                  Read read = Read::Values, const KeptRows *rows = nullptr,
                  Rows which = Rows::Kept);
    py::ssize_t size() const {
        if (!chunks.empty()) return chunks.back().first + chunks.back().view.size();
        return texts ? texts->size() : view.size();
    }

private:
    struct FromColumn {};
    PayloadColumn(FromColumn, const py::handle &payload, const py::handle &column_name,
                  const py::object &column, Read read, const KeptRows *rows, Rows which);
};

// ids[i] = the id `keys` (a TextIndex or ValueIndex) gives row i of
// `column`: a column of pyarrow texts by its distinct texts (as `view` reads
// them), each matched once.
template <typename Keys>
void match_rows(const Keys &keys, const PayloadColumn &column, int32_t *ids) {
    if (!column.texts) return keys.match(column.view, ids);
    column.texts->map_codes([&](const ColumnView &, int32_t *out) { keys.match(column.view, out); },
                            ids);
}

// Adds a stored key to text keys as every text-keyed check reads one: by its
// text form whatever it is (the key 3 is "3", as JSON gives it back), a
// midnight written with its time also as its date (date_key_alias,
// values/dtypes.hpp), and a time with a zone also as the text of its instant
// (instant_key_alias). Hands `each` every id the key takes (one to three).
template <typename Each>
void add_stored_key(TextIndex &keys, const py::handle &key, Each &&each) {
    each(keys.add(text_of(key.ptr())));
    const std::string date = date_key_alias(key);
    if (!date.empty()) each(keys.add(date));
    const std::string instant = instant_key_alias(key);
    if (!instant.empty()) each(keys.add(instant));
}

// Refuses anything but a pandas DataFrame (an object with index, columns and
// loc) for the argument `arg_name`: TypeError "result_df must be a pandas
// DataFrame, not NoneType".
void require_frame(const py::handle &value, const char *arg_name);

// The door checks of a payload and of a frame named by a caller.
// The names of a payload's columns: a frame's columns, a mapping's keys; a
// TypeError naming `arg_name` for anything else.
py::object payload_column_names(const py::handle &payload, const char *arg_name = "payload");

// Refuses a payload (a frame or a mapping of columns) that lacks a name of
// `names`: KeyError "<owner> names columns that are not in the payload:
// 'income' (did you mean 'Income'?)".
void require_payload_columns(const py::handle &payload, const py::handle &names,
                             const std::string &owner);

// A pandas DataFrame given as `frame_arg` (a TypeError naming it otherwise)
// whose columns hold every name of `names` (an iterable), given as
// `names_arg`: KeyError "<names_arg> names columns that are not in the
// columns of <frame_arg>: 'agee' (did you mean 'age'?)".
void require_frame_columns(const py::handle &frame, const char *frame_arg,
                           const py::handle &names, const char *names_arg);

// Refuses a frame `frame_arg` whose columns hold a name of `names` (the
// columns `reader` selects by name) more than once, as selecting it gives a
// frame where one column is meant: ValueError "<frame_arg> holds 2 columns
// named 'income'; <reader> reads each column by its name: rename or drop the
// repeated one ...".
void require_single_columns(const py::handle &frame, const char *frame_arg,
                            const py::handle &names, const std::string &reader);

// Replaces, in a frame the caller owns (a copy of its own), each column of
// `names` that holds floats of another width than float64 by its
// written_form (values/dtypes.hpp): a step that reads, compares, keys and
// hands on those columns in one call then reads a float32 as the float64
// of the same printed values everywhere in it. A name that is not one
// column of the frame is left to the step's own lookup.
void write_floats_anew(const py::object &frame, const py::handle &names);

// The position of the first text (str or bytes) element of a column of
// Python objects, or -1 (a numeric column holds none).
py::ssize_t first_text(const ColumnView &view);

// Refuses text where numbers were learned: the first text (str or bytes)
// element of a column of Python objects is a TypeError "<owner> compares
// payload column 'income' with numbers, but it holds text ('east' at
// position 3): cast it first: payload['income'] =
// pandas.to_numeric(payload['income'], errors="coerce")". Numeric columns pass
// without a look at their elements. Dates, durations and periods are refused
// first, as require_no_time_values refuses them, then what is no number
// (intervals, complex numbers, times of day, lists, dicts, ...; values/dtypes.hpp's
// holds_no_numbers), named with values/dtypes.hpp's held_description and cast_hint.
void require_no_text(const PayloadColumn &column, const std::string &owner);

// Refuses dates, durations and periods (however pandas holds them) where
// numbers were learned: TypeError "<owner> compares payload column 'day'
// with numbers, but it holds dates (datetime64[ns]): cast it first:
// payload['day'] = ..." with the cast of values/dtypes.hpp's time_cast_hint.
void require_no_time_values(const PayloadColumn &column, const std::string &owner);

// Raises ValueError "payload columns 'a' (3 rows) and 'b' (2 rows) differ in
// length" unless the two row counts are equal.
void require_equal_lengths(const py::handle &name_a, py::ssize_t rows_a, const py::handle &name_b,
                           py::ssize_t rows_b);
inline void require_equal_lengths(const PayloadColumn &a, const PayloadColumn &b) {
    require_equal_lengths(a.name, a.size(), b.name, b.size());
}

// The row labels of a payload whose checked columns hold `rows` rows:
// payload.index for a frame; for a mapping of columns, the index of `column`
// when it is a Series, else a RangeIndex of `rows`.
py::object row_labels(const py::handle &payload, const PayloadColumn &column);

// Rows are matched by label the way pandas aligns a Series on the result's
// index: the payload's labels must be unique unless both indexes are equal
// (otherwise pandas' own error is raised). A payload row whose label the
// result lacks contributes nothing, but a result frame that holds none of the
// checked rows' labels is refused (a KeyError showing the first labels of
// both): every flag would be lost.

// Refuses a result frame that shares no row label with the payload rows a
// check flags (a payload of no row passes), before any flag is written, in
// the words replace_flags and or_flags refuse it with: KeyError "result_df
// shares no row label with the payload (payload: 0, 1, 2, ...; result_df:
// 1000, 1001, 1002, ...): ...". The base's check gives it for a check of
// Python, which writes its flags by label itself.
void require_shared_labels(const py::handle &payload_index, const py::handle &result_index);

// A new numpy bool array of n entries (not initialised) and its bytes.
py::array new_flags(py::ssize_t n);
inline uint8_t *flag_data(py::array &flags) { return static_cast<uint8_t *>(flags.mutable_data()); }

// result_df[label] = the flags of the payload rows (a numpy bool array from
// new_flags, one entry per payload row), matched by row label: a result row
// without a payload row gets `missing_value`; whatever the column held is
// discarded, and a missing column is created. When the rows are the same,
// the array itself becomes the column.
// With `kept` (one entry per payload label), only the rows it keeps are
// checked rows: the others' flags are taken as they stand (the missing
// value, when they stand for rows the null filter dropped) and do not count
// as rows the result frame must share a label with.
// With `as_int64` (the template check's flags), the column is left as int64
// 0/1 (write_flag_column, checks/violation_flags.hpp): an int64 column held
// by the frame is written where it lies, any other replaced.
void replace_flags(const py::handle &result_df, const py::handle &label,
                   const py::handle &payload_index, py::array flags, bool missing_value,
                   const uint8_t *kept = nullptr, bool as_int64 = false);

// result_df[label] = result_df[label] OR the flags, matched by row label: a
// flagged row becomes true, every other row keeps its value (and the column
// its dtype where true fits in it). A missing column is pandas' KeyError.
// `flags` has one entry per payload label (`count` of them); `kept` as for
// replace_flags.
// A column of bools or integers held by the frame gets its 1s where it lies
// (set_flag_cells, checks/violation_flags.hpp). With `as_int64` (the
// template check's flags), only an int64 one does: one of other bools or
// integers is replaced once by its int64 form with the 1s, and any other
// column (floats, pandas' own types) gets them in its dtype, for the
// template to convert.
void or_flags(const py::handle &result_df, const py::handle &label,
              const py::handle &payload_index, const uint8_t *flags, py::ssize_t count,
              const uint8_t *kept = nullptr, bool as_int64 = false);

}  // namespace zh
