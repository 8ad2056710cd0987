/*
 * Warns, once per check, about payloads a violation check accepts but the caller probably did not
 * mean: columns with no value, a result_df labelled otherwise than the payload, float columns that
 * lost the digits of large integer keys, dates written otherwise than the date keys, and columns
 * of another form than the keys. Each warning runs its cheap test first (a value that met a key,
 * equal indexes) and looks further only when that test fails. Suggested casts are tried on a
 * bounded sample, and a cast is offered only when its result meets some key. DateKeys and KeyForms
 * collect a check's keys; KeyForms classes and indexes them on first use and caches the result.
 */
#include "checks/payload_warnings.hpp"

#include "checks/constraint_kinds.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/import_cache.hpp"
#include "python/warnings.hpp"
#include "values/dtypes.hpp"

#include <algorithm>
#include <cmath>

namespace zh {

void warn_columns_without_values(const py::object &self, const py::handle &payload,
                                 const py::handle &columns) {
    py::list seen;
    for (py::handle name : list_copy(columns)) {
        // `seen` drops repeated names, so a name listed twice in `columns` is looked at and warned
        // about once.
        if (seen.contains(name)) continue;
        seen.append(name);
        // A name shared by several columns gives a frame: any of its cells counts.
        py::object present = item(payload, name).attr("notna")().attr("to_numpy")();
        // numpy's any() with no axis reduces a 2-D array as well, so a name shared by several
        // columns warns only when every cell of every one of them is missing.
        if (truthy(present.attr("any")())) continue;
        warn("payload column {} holds no value in any of its {} rows: constraint {} "
                    "checked none of them; give the column its values (or leave the constraint "
                    "out of this check)",
                    message_repr(name), py::len(payload), message_repr(self.attr("id")));
    }
}

namespace {
// The number of labels of `index` that `other` does not hold.
py::ssize_t labels_missing_from(const py::object &index, const py::object &other) {
    // isin gives one bool per label; their sum counts the held labels. Example: index [a, b, c]
    // against [b, c, d] holds 2, so 1 is missing. A repeated label counts once per occurrence.
    py::object held = index.attr("isin")(other);
    return static_cast<py::ssize_t>(py::len(index)) - held.attr("sum")().cast<py::ssize_t>();
}

const char *have(py::ssize_t n) { return n == 1 ? "has" : "have"; }
}  // namespace

void warn_unmatched_labels(const py::object &self, const py::handle &payload,
                           const py::handle &result_df) {
    py::object payload_index = payload.attr("index");
    py::object result_index = result_df.attr("index");
    // The identity test skips the comparison for a shared index; equals is true only for the same
    // labels in the same order.
    if (payload_index.is(result_index) || truthy(payload_index.attr("equals")(result_index)))
        return;
    const py::ssize_t extra = labels_missing_from(result_index, payload_index);
    const py::ssize_t dropped = labels_missing_from(payload_index, result_index);
    // Example: payload [0, 1, 2] and result [2, 0, 1] give 0 and 0. Flags go by label, so a
    // reordering loses nothing.
    if (extra == 0 && dropped == 0) return;  // the same labels in another order
    // Sharing no label at all, the frame is refused by the check itself.
    if (dropped == static_cast<py::ssize_t>(py::len(payload_index))) return;
    warn("constraint {} puts the flag of each payload row on the result_df row of the same "
         "label, but result_df is labelled otherwise than the payload: {} of its {} rows {} no "
         "payload row, and {} of the {} payload rows {} no result_df row. The flags of those "
         "payload rows are dropped, and those result_df rows get no flag of a payload row; "
         "build result_df on the payload's labels (pd.DataFrame(index=payload.index))",
         message_repr(self.attr("id")), py::int_(extra), py::int_(py::len(result_index)),
         have(extra), py::int_(dropped), py::int_(py::len(payload_index)), have(dropped));
}

namespace {
// Elements that missed a key looked at before the case is taken as not met.
constexpr py::ssize_t kMissesLooked = 64;
}  // namespace

void warn_whole_floats_of_integer_keys(const py::object &self, const PayloadColumn &column,
                                       const TextIndex &keys, const int32_t *ids,
                                       const char *consequence, const uint8_t *keep) {
    const ColumnView &view = column.view;
    // Only a float column can have lost digits, and without keys no element can miss one.
    if (view.kind() != ColumnView::Float || keys.size() == 0) return;
    // Past 2**53 (2**24 for float32) a float holds only some whole numbers:
    // keys learned from integers that large may have no float of their number.
    const bool wide = view.held_width() > 4;
    // 2**53 (float64) and 2**24 (float32) are the sizes past which a float no longer holds every
    // whole number; a held width above 4 bytes means float64.
    const double limit = wide ? 9007199254740992.0 : 16777216.0;
    // When the largest whole key lies below the limit, every key has an exact float, so a miss
    // cannot come from lost digits.
    if (keys.largest_whole() < limit) return;
    const py::ssize_t n = view.size();
    py::ssize_t misses = 0;
    // Only misses count toward the 64; elements that met a key do not end the loop.
    for (py::ssize_t i = 0; i < n && misses < kMissesLooked; ++i) {
        if (keep && !keep[i]) continue;
        // A negative id means the element met no key, whether the id came from the check or from
        // the lookup.
        int32_t id = ids ? ids[i] : keys.find_at(view, i);
        if (id >= 0) continue;
        ++misses;
        double v = view.number_at(i);
        // A NaN fails the >= comparison and is passed over, as are infinities and fractions.
        // Example: 9007199254740993 stored as float64 becomes 9007199254740992.0, which is whole
        // and at the limit, so it warns.
        if (!(std::fabs(v) >= limit) || std::isinf(v) || v != std::trunc(v)) continue;
        py::object dtype = py::str(column.series.attr("dtype"));
        warn("payload column {} holds floats ({}), which hold whole numbers exactly only up to {}, "
             "while constraint {} was learned from whole numbers as large: {} matches none of its "
             "keys, so {}. pandas makes an integer column float when it holds a missing value; "
             "keep such numbers whole as pandas' Int64 where the column is read or built "
             "(read_csv(..., dtype={{{}: \"Int64\"}}))",
             message_repr(column.name), dtype, wide ? "2**53" : "2**24",
             message_repr(self.attr("id")), float_repr(v), consequence,
             message_repr(column.name));
        // One warning per call: the first fitting miss decides.
        return;
    }
}

void DateKeys::add(const py::handle &key) {
    py::object date = named_date(key);
    // A key that names no date gives a null object and is not recorded.
    if (!date) return;
    texts_.add(str_of(date));
    if (example_.empty()) example_ = message_repr(key);
    // numpy scalar keys go through stored_key first. Only a key naming a time with a zone yields
    // an instant; its text is added beside the wall time's, so a payload read as instants can meet
    // it.
    py::object instant = keyed_instant(is_instance(key, imports().numpy.generic()) ? stored_key(key)
                                                                                  : py::reinterpret_borrow<py::object>(key));
    if (!instant) return;
    zoned_ = true;
    texts_.add(str_of(instant));
}

namespace {
// Payload values a trial cast of warn_unmet_dates reads.
constexpr py::ssize_t kDatesLooked = 256;

// Some element among the first `limit` of `view` meets a key.
bool meets_some(const ColumnView &view, const TextIndex &keys, py::ssize_t limit) {
    const py::ssize_t n = std::min(view.size(), limit);
    for (py::ssize_t i = 0; i < n; ++i)
        if (keys.find_at(view, i) >= 0) return true;
    return false;
}

// Whether `cast` (a call that makes dates of the sample) gives values of
// which some meet `keys`; false when pandas refuses the values.
template <typename Cast>
bool cast_meets(Cast &&cast, const TextIndex &keys, Zones zones) {
    // Python's warnings are ignored while the cast runs (pandas tells of the
    // formats it guesses), and restored after it.
    py::object context = imports().warnings.catch_warnings()();
    context.attr("__enter__")();
    imports().warnings.simplefilter()("ignore");
    py::object dates;
    try {
        dates = cast();
    } catch (py::error_already_set &e) {
        context.attr("__exit__")(py::none(), py::none(), py::none());
        // These errors mean pandas refused the sample, and the cast is only not offered; any other
        // error propagates.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError) ||
            e.matches(PyExc_OverflowError))
            return false;
        throw;
    }
    context.attr("__exit__")(py::none(), py::none(), py::none());
    // The cast values are read with the keys' zone handling, so zoned keys are compared as
    // instants.
    ColumnView view(as_keyed_values(dates, zones));
    return meets_some(view, keys, kDatesLooked);
}

// The cast that makes the dates `sample` (a payload column's first values,
// named `target` in the statement) spells otherwise meet `keys`, or empty.
std::string dates_cast(const py::object &sample, const std::string &target, const DateKeys &dates) {
    py::handle to_datetime = imports().pandas.to_datetime();
    const TextIndex &keys = dates.texts();
    const ColumnDtype read = column_dtype(sample);
    // Keys that name times with a zone are met by instants: times without a
    // zone (and epoch numbers) read as UTC.
    const Zones zones = dates.zones();
    const bool utc = dates.zoned();
    const std::string in_utc = utc ? ", utc=True" : "";
    // Zoned keys against dates without a zone: reading them as UTC is the only cast tried.
    if (utc && read.held == Held::Dates) {
        auto as_utc = [&] { return to_datetime(sample, py::arg("utc") = true); };
        return cast_meets(as_utc, keys, zones) ? "pandas.to_datetime(" + target + in_utc + ")" : "";
    }
    // A zoned payload is converted to UTC and its zone dropped, giving UTC wall times.
    if (read.held == Held::ZonedDates) {
        auto utc = [&] {
            return sample.attr("dt").attr("tz_convert")("UTC").attr("dt").attr("tz_localize")(
                py::none());
        };
        return cast_meets(utc, keys, zones) ? target + ".dt.tz_convert(\"UTC\").dt.tz_localize(None)" : "";
    }
    if (read.numbers()) {
        // Units are tried from seconds to nanoseconds, and the first whose dates meet a key wins.
        // A millisecond count read as seconds lands out of range, pandas refuses it (false), and
        // the loop goes on to "ms".
        for (const char *unit : {"s", "ms", "us", "ns"}) {
            auto epoch = [&] {
                return to_datetime(sample, py::arg("unit") = unit, py::arg("utc") = utc);
            };
            if (cast_meets(epoch, keys, zones))
                return "pandas.to_datetime(" + target + ", unit=\"" + unit + "\"" + in_utc + ")";
        }
        return "";
    }
    if (read.held != Held::Text) return "";
    // The month-first reading is tried before the day-first one; only the first that meets a key
    // is offered.
    for (const bool day_first : {false, true}) {
        auto spelled = [&] {
            return to_datetime(sample, py::arg("dayfirst") = day_first, py::arg("utc") = utc);
        };
        if (cast_meets(spelled, keys, zones))
            return "pandas.to_datetime(" + target + (day_first ? ", dayfirst=True" : "") + in_utc + ")";
    }
    return "";
}

// A column as a pandas Series.
py::object as_series(const py::object &column) {
    py::handle series_type = imports().pandas.Series();
    return py::isinstance(column, series_type) ? column : series_type(column);
}
py::object series_dtype(const py::object &column) { return as_series(column).attr("dtype"); }
}  // namespace

std::string unmet_dates_cast(const py::object &column, const std::string &target,
                             const DateKeys &keys, py::object *first) {
    if (!keys.any()) return "";
    py::object series = as_series(column);
    // Missing values are dropped and at most 256 kept, so a trial cast costs the same on any
    // column length.
    py::object sample = plain_form(series).attr("dropna")().attr("head")(py::int_(kDatesLooked));
    if (py::len(sample) == 0) return "";
    if (first) *first = zh::item(sample.attr("iloc"), py::int_(0));
    return dates_cast(sample, target, keys);
}

void warn_unmet_dates(const py::object &self, const py::handle &name, const py::object &column,
                      const ColumnView &read, const DateKeys &keys) {
    // The full read column is tried first; any met key means no warning and no cast is tried.
    if (!keys.any() || meets_some(read, keys.texts(), read.size())) return;
    const std::string target = "payload[" + message_repr(name) + "]";
    py::object first;
    const std::string cast = unmet_dates_cast(column, target, keys, &first);
    if (cast.empty()) return;
    // `wall` holds only for zoned keys against dates without a zone, which the message explains as
    // wall times to be compared as instants.
    const bool wall = keys.zoned() && column_dtype(as_series(column)).held == Held::Dates;
    warn("payload column {} ({}) meets none of the keys of constraint {}, which name dates or "
         "times written as {}, while its values ({} first) are {}; to compare them as {}, cast "
         "it first: {} = {}",
         message_repr(name), py::str(series_dtype(column)), message_repr(self.attr("id")),
         keys.example(), message_repr(first),
         wall ? "times without a zone, which meet a time with a zone only by its wall time"
              : "dates written otherwise, which are not guessed",
         wall ? "instants" : "dates", target, cast);
}

std::string KeyForms::example() const { return keys_.empty() ? "" : message_repr(keys_.front()); }

const TextIndex &KeyForms::index() const {
    // The index is built on the first call and cached. add does not clear it, so every key must be
    // recorded before index() is first asked.
    if (!index_) {
        TextIndex index;
        for (const py::object &key : keys_) index.add(text_of(key.ptr()));
        index_ = std::move(index);
    }
    return *index_;
}

const KeyForms::Forms &KeyForms::classed() const {
    if (forms_) return *forms_;
    Forms f;
    for (const py::object &key : keys_) {
        // warn_unmet_keys stays silent when all three forms are present, so `dates` may stay unset
        // once the loop stops here.
        if (f.booleans && f.numbers && f.texts) break;  // no form is left unmet: nothing to tell
        PyObject *k = key.ptr();
        if (keyed_boolean(key)) {
            f.booleans = true;
            // A boolean key spelled as text ("True") also counts as a text key.
            f.texts = f.texts || PyUnicode_Check(k);
        } else if (PyUnicode_Check(k)) {
            f.texts = true;
            // A text that spells a number counts as a number and a text; otherwise one naming a
            // date also counts as a date.
            if (spelled_number(text_of(k))) f.numbers = true;
            else if (names_date(key)) f.dates = true;
        } else if (written_number(key)) {
            f.numbers = true;
        } else if (names_date(key)) {
            f.dates = true;
        } else {
            f.texts = true;  // any other key is read by its text
        }
    }
    forms_ = f;
    return *forms_;
}

namespace {
// Values of a column a warning of unmet keys looks at.
constexpr py::ssize_t kValuesLooked = 256;

enum class Form { Booleans, Numbers, Texts, Other };

const char *form_words(Form form) {
    switch (form) {
    case Form::Booleans: return "booleans";
    case Form::Numbers: return "numbers";
    case Form::Texts: return "texts";
    case Form::Other: break;
    }
    return "values";
}

// Dates and mixed columns fall to Other, for which warn_unmet_keys gives no warning.
Form form_of(const ColumnDtype &read) {
    if (read.held == Held::Bool) return Form::Booleans;
    if (read.held == Held::Text) return Form::Texts;
    if (read.numbers()) return Form::Numbers;
    return Form::Other;
}

// The cast of `sample` (values of the form `from`) to the form `to`, as a
// statement on `target`, where it keeps every value (none becomes missing,
// none is refused) and some value then meets one of `keys`; empty otherwise.
std::string keeping_cast(const py::object &sample, Form from, Form to, const std::string &target,
                         const TextIndex &keys) {
    std::string statement;
    std::function<py::object()> cast;
    // Only these pairs have a cast: numbers or texts to booleans, booleans or texts to numbers,
    // and anything to texts; other pairs return empty.
    if (to == Form::Booleans && from == Form::Numbers) {
        statement = target + ".astype(\"boolean\")";
        cast = [&] { return sample.attr("astype")("boolean"); };
    } else if (to == Form::Booleans && from == Form::Texts) {
        statement = target + ".map({\"True\": True, \"true\": True, \"False\": False, "
                             "\"false\": False}).astype(\"boolean\")";
        // map turns any text outside the four spellings into a missing value, so such a sample
        // fails the count below.
        cast = [&] {
            py::dict spelled;
            for (const char *t : {"True", "true"}) spelled[py::str(t)] = py::bool_(true);
            for (const char *t : {"False", "false"}) spelled[py::str(t)] = py::bool_(false);
            return sample.attr("map")(spelled).attr("astype")("boolean");
        };
    } else if (to == Form::Numbers && from == Form::Booleans) {
        statement = target + ".astype(\"Int64\")";
        cast = [&] { return sample.attr("astype")("Int64"); };
    } else if (to == Form::Numbers && from == Form::Texts) {
        statement = "pandas.to_numeric(" + target + ")";
        cast = [&] { return imports().pandas().attr("to_numeric")(sample); };
    } else if (to == Form::Texts) {
        statement = target + ".astype(\"string\")";
        cast = [&] { return sample.attr("astype")("string"); };
    } else {
        return "";
    }
    py::object cast_values;
    try {
        cast_values = cast();
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) return "";
        throw;
    }
    // A cast is offered only if it keeps every sampled value. Example: ["true", "yes"] maps to
    // [True, <NA>], so one value is kept and the cast is refused.
    const py::ssize_t kept = cast_values.attr("notna")().attr("sum")().cast<py::ssize_t>();
    if (kept != static_cast<py::ssize_t>(py::len(sample))) return "";
    return meets_some(ColumnView(as_keyed_values(cast_values)), keys, kValuesLooked) ? statement : "";
}
}  // namespace

void warn_unmet_keys(const py::object &self, const py::handle &name, const py::object &column,
                     const KeyForms &keys, const std::function<bool()> &met) {
    // The cheap test first: whether a value met one; the keys are classed
    // only where none did, and the column's dtype read after that.
    if (keys.empty() || met()) return;
    // Keys that name dates are left to warn_unmet_dates. With keys of all three forms, any
    // column's form matches one of them.
    if (keys.dates() || (keys.booleans() && keys.numbers() && keys.texts())) return;
    py::handle series_type = imports().pandas.Series();
    py::object series = py::isinstance(column, series_type) ? column : series_type(column);
    const Form form = form_of(column_dtype(series));
    if (form == Form::Other) return;
    // A column of a form some key has is not a mismatch of kinds, so no warning is given.
    if ((form == Form::Booleans && keys.booleans()) || (form == Form::Numbers && keys.numbers()) ||
        (form == Form::Texts && keys.texts()))
        return;
    // Booleans are preferred over numbers, and numbers over texts. Example: keys 1 and "a" against
    // a bool column make numbers the wanted form.
    const Form wanted = keys.booleans() ? Form::Booleans
                        : keys.numbers() ? Form::Numbers
                        : keys.texts()   ? Form::Texts
                                         : Form::Other;
    if (wanted == Form::Other) return;
    py::object sample = plain_form(series).attr("dropna")().attr("head")(py::int_(kValuesLooked));
    if (py::len(sample) == 0) return;
    const std::string target = "payload[" + message_repr(name) + "]";
    const std::string cast = keeping_cast(sample, form, wanted, target, keys.index());
    // Without a fitting cast the message still names the wanted form and says no cast keeps the
    // values and meets a key.
    const std::string advice =
        cast.empty() ? std::string("no cast to ") + form_words(wanted) + " keeps its values and meets them"
                     : "to compare them as " + std::string(form_words(wanted)) +
                           ", cast it first: " + target + " = " + cast;
    warn("payload column {} ({}) meets none of the keys of constraint {}: its values are {} ({} "
         "first), its keys {} ({} first), which {} never meet; {}",
         message_repr(name), py::str(series.attr("dtype")), message_repr(self.attr("id")),
         form_words(form), message_repr(zh::item(sample.attr("iloc"), py::int_(0))),
         form_words(wanted), keys.example(), form_words(form), advice);
}

}  // namespace zh
