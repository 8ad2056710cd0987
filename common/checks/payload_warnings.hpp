// Warnings of a violation check about a payload that it takes but that is
// probably not what the caller meant: the flags stay what the check gives,
// and the user is told once per check why they may surprise.
#pragma once

#include "python/errors.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace zh {

// A ZerinHalvoWarning for each column of `columns` that
// holds no value in any row of `payload` (a frame of at least one row): the
// check examined none of its rows.
void warn_columns_without_values(const py::object &self, const py::handle &payload,
                                 const py::handle &columns);

// A ZerinHalvoWarning when the rows of result_df are labelled otherwise than
// those of the payload (both pandas frames), naming how many result_df rows
// have no payload row of their label and how many payload rows no result_df
// row: a check puts each payload row's flag on the result_df row of its
// label, so the flags of the latter are dropped and the former get none of a
// payload row. Nothing when both carry the same labels (in any order), nor
// when they share none: the check refuses such a frame.
void warn_unmatched_labels(const py::object &self, const py::handle &payload,
                           const py::handle &result_df);

// A ZerinHalvoWarning when the float column `column` holds a whole number
// past the floats' exact whole numbers (2**53, float32's 2**24) that matched
// no key, while the keys spell whole numbers that large: categories learned
// from integers (ids, say), checked against a column that pandas made float
// (an integer column with a missing value), which lost their last digits.
// `ids` are the key ids of the column's elements where the check has them,
// else null (the elements are then looked up). Decided from the first 64
// elements that missed a key, so the cost does not grow with the rows.
// `consequence` says what happens to such rows. With `keep` (one entry per
// element) the elements whose entry is 0 are passed over. Reads nothing of a
// column of another kind.
void warn_whole_floats_of_integer_keys(const py::object &self, const PayloadColumn &column,
                                       const TextIndex &keys, const int32_t *ids,
                                       const char *consequence, const uint8_t *keep = nullptr);

// The stored keys of a check that name dates (values/dtypes.hpp's
// names_date), each as the text of the date or time it names, as a column
// of dates read as keys writes it (a time with a zone both by its wall time
// and as its instant, instant_key_alias).
class DateKeys {
public:
    // Takes `key` when it names a date or a time; any other key is passed over.
    void add(const py::handle &key);
    bool any() const { return texts_.size() > 0; }
    // Some key names a time with a zone: the payload's zoned times are read
    // as instants (Zones::Instants).
    bool zoned() const { return zoned_; }
    Zones zones() const { return zoned_ ? Zones::Instants : Zones::WallTime; }
    // How a check reads a payload column against these keys: as text keys
    // (Keys, DatedKeys, InstantKeys) or, where the stored values keep their
    // types, as values (Keys, DatedValues, InstantValues).
    PayloadColumn::Read keys_reading() const {
        if (!any()) return PayloadColumn::Read::Keys;
        return zoned_ ? PayloadColumn::Read::InstantKeys : PayloadColumn::Read::DatedKeys;
    }
    PayloadColumn::Read values_reading() const {
        if (!any()) return PayloadColumn::Read::Keys;
        return zoned_ ? PayloadColumn::Read::InstantValues : PayloadColumn::Read::DatedValues;
    }
    const TextIndex &texts() const { return texts_; }
    // The first such key as stored ('2024-01-02 00:00:00'), for a message.
    const std::string &example() const { return example_; }

private:
    TextIndex texts_;
    std::string example_;
    bool zoned_ = false;
};

// A ZerinHalvoWarning when the payload column `column` (as given), whose
// reading as keys is `read`, meets none of `keys` (a check's keys that name
// dates) while its values are dates written otherwise: texts that
// pandas.to_datetime reads ("01/03/2024", "2024-1-3"), epoch numbers (in
// seconds, milliseconds, microseconds or nanoseconds, as to_json writes
// them) or times in another zone than UTC; where the keys name times with
// a zone (keys.zoned()), also times without a zone (wall times, as Spark's
// toPandas gives them) and epoch numbers, which meet them once read as UTC.
// The warning names the column, the keys' form and the pandas.to_datetime
// cast (or the conversion to UTC's wall time) after which the first of its
// values (up to 256) meet some key; nothing when no such cast would.
// `self` is the constraint.
void warn_unmet_dates(const py::object &self, const py::handle &name, const py::object &column,
                      const ColumnView &read, const DateKeys &keys);

// The cast of warn_unmet_dates, as a statement's right side on `target`
// ("pandas.to_datetime(data['d'], unit=\"ms\")"), after which some of the
// first values (up to 256) of `column` (as given) meet some of `keys`;
// empty when no such cast would, or `column` holds no value. `first`, when
// given, is set to its first value.
std::string unmet_dates_cast(const py::object &column, const std::string &target,
                             const DateKeys &keys, py::object *first = nullptr);

// What the stored keys of a check are, for the warning of a payload column
// that meets none of them: booleans (True, or its text "True"/"true"),
// numbers (or texts that spell one), texts (any text key, which the
// identical text meets) and dates.
// A check only records its keys here; they are classed and indexed when a
// warning is weighed, which happens only where no value met a key.
class KeyForms {
public:
    void add(const py::handle &key) { keys_.push_back(py::reinterpret_borrow<py::object>(key)); }
    bool empty() const { return keys_.empty(); }
    bool booleans() const { return classed().booleans; }
    bool numbers() const { return classed().numbers; }
    bool texts() const { return classed().texts; }
    bool dates() const { return classed().dates; }
    // The first key as stored, for a message; empty without a key.
    std::string example() const;
    // The keys by their text forms, as the text-keyed checks match them.
    const TextIndex &index() const;

private:
    struct Forms {
        bool booleans = false, numbers = false, texts = false, dates = false;
    };
    const Forms &classed() const;
    std::vector<py::object> keys_;
    mutable std::optional<Forms> forms_;
    mutable std::optional<TextIndex> index_;
};

// A ZerinHalvoWarning when the payload column `column` (as given) holds
// values of a kind that none of `keys` is (numbers or texts against boolean
// keys, as pd.read_json gives a true/false column with a missing value;
// booleans or texts against number keys; numbers or booleans against text
// keys) and none of its values met a key: `met` tells whether one did, and
// is asked first, before the keys are classed and the column's dtype is
// read. One warning per column and check,
// naming the column and its dtype, the constraint, a key and a value, and
// the cast that makes the values of the keys' kind where one keeps every
// value and some of them then meet a key (tried on its first 256), or
// saying that none does. Nothing for a
// column without values, of dates or of mixed kinds, nor against keys that
// name dates (warn_unmet_dates tells those). `self` is the constraint.
void warn_unmet_keys(const py::object &self, const py::handle &name, const py::object &column,
                     const KeyForms &keys, const std::function<bool()> &met);

}  // namespace zh
