#include "values/dtype_dates.hpp"

#include "values/dtype_internal.hpp"
#include "values/arrow_texts.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/values.hpp"

#include <memory>
#include <string>

namespace zh {

// The categories of a category dtype are dates (datetime64, or date and
// datetime objects).
bool time_categories(const py::handle &dtype) {
    py::object categories = dtype.attr("categories");
    const char kind = dtype_kind(categories.attr("dtype"));
    if (kind == 'M') return true;
    return kind == 'O' && held_by_inference(categories) == Held::Dates;
}

// A column of datetime64 values (with or without a time zone) as Python
// objects, a midnight value (in its own zone) as its datetime.date and any
// other as the Timestamp of its wall time (in its own zone, without the
// zone); with Zones::Instants a zoned column's values as the instants they
// are (keyed_instant: their Timestamps in UTC); missing values as None.
py::object keyed_datetime64(const py::object &column, Zones zones) {
    py::object dtype = column.attr("dtype");
    py::handle np = zh::imports().numpy();
    py::handle object_type = zh::imports().builtins.object();
    if (zones == Zones::Instants && !is_numpy_dtype(dtype)) {
        py::object instants = column.attr("dt").attr("tz_convert")("UTC").attr("to_numpy")(
            py::arg("dtype") = object_type);
        instants.attr("__setitem__")(column.attr("isna")().attr("to_numpy")(), py::none());
        return zh::imports().pandas.Series()(instants, py::arg("index") = column.attr("index"),
                                             py::arg("name") = column.attr("name"),
                                             py::arg("dtype") = object_type);
    }
    // The wall-clock values (a zoned column's in its own zone), their days,
    // and the rows at midnight, in numpy: every row as its date first (None
    // for NaT), then the rows with a time of day as the Timestamps they are.
    py::object local = is_numpy_dtype(dtype) ? column
                                             : column.attr("dt").attr("tz_localize")(py::none());
    py::object clock = local.attr("to_numpy")();
    py::object days = clock.attr("astype")("datetime64[D]");
    py::object values = days.attr("astype")(object_type);
    py::object timed = np.attr("logical_and")(np.attr("not_equal")(days, clock),
                                              column.attr("notna")().attr("to_numpy")());
    // A zoned time by its wall time in its own zone, as its midnight is read.
    if (truthy(timed.attr("any")()))
        values.attr("__setitem__")(
            timed, item(local, timed).attr("astype")(object_type).attr("to_numpy")());
    return zh::imports().pandas.Series()(values, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"),
                                         py::arg("dtype") = object_type);
}

namespace {

// An object column whose elements are all exactly int, float, bool, str or
// None: no dates among them, told without pandas' inference.
bool plain_objects_only(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || !is_numpy_dtype(dtype) || dtype_kind(dtype) != 'O') return false;
    py::array array = as_array(column.attr("to_numpy")());
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return false;
    const char *data = static_cast<const char *>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *v = *reinterpret_cast<PyObject *const *>(data + i * array.strides(0));
        if (!(PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyUnicode_CheckExact(v) ||
              PyBool_Check(v) || v == Py_None))
            return false;
    }
    return true;
}

}  // namespace

const char *time_values(const py::handle &column) {
    if (plain_objects_only(column)) return nullptr;
    const ColumnDtype read = column_dtype(column);
    switch (read.held) {
    case Held::Dates:
    case Held::ZonedDates:
    case Held::Durations: return held_words(read.held);
    case Held::Other: break;
    default: return nullptr;
    }
    // Periods: their own dtype, or Period objects (as a category's categories).
    py::handle infer = zh::imports().pandas_api_types.infer_dtype();
    py::object values = read.holder == Holder::Category
                            ? py::object(read.dtype.attr("categories"))
                            : py::reinterpret_borrow<py::object>(column);
    return str_of(infer(values, py::arg("skipna") = true)) == "period" ? "periods" : nullptr;
}

std::string time_cast_hint(const char *frame, const py::handle &name, const py::handle &column) {
    const std::string target = std::string(frame) + "[" + message_repr(name) + "]";
    const char *held = time_values(column);
    const std::string what = held ? held : "";
    if (what == "periods")
        return target + " = pandas.to_numeric(" + target +
               ".astype(object).map(lambda p: p.ordinal, na_action=\"ignore\"), "
               "errors=\"coerce\")";
    // pandas reads a pyarrow-backed column's values as dates or durations once
    // they are Python objects, a missing one as None.
    py::object dtype = py::getattr(column, "dtype", py::none());
    const bool arrow = !dtype.is_none() && is_arrow_dtype(dtype);
    // pyarrow's timestamps and durations in units coarser than the
    // nanosecond hold instants beyond datetime64[ns]'s years, which pandas'
    // readers refuse: each is read by Python's own arithmetic, to the
    // microsecond.
    const bool coarse = arrow && (what == "durations" || what.rfind("dates", 0) == 0) &&
                        str_of(py::getattr(dtype.attr("pyarrow_dtype"), "unit", py::str("ns"))) != "ns";
    if (coarse) {
        const bool zoned = !py::getattr(dtype.attr("pyarrow_dtype"), "tz", py::none()).is_none();
        const std::string from =
            what == "durations" ? "v"
            : zoned ? "(v - pandas.Timestamp(0, tz=\"UTC\").to_pydatetime())"
                    : "(v - pandas.Timestamp(0).to_pydatetime())";
        return target + " = pandas.to_numeric(" + target +
               ".astype(object).map(lambda v: None if pandas.isna(v) else " + from +
               " / pandas.Timedelta(1, \"us\").to_pytimedelta() * 1000), errors=\"coerce\")";
    }
    const std::string values = arrow ? target + ".to_numpy(na_value=None)" : target;
    if (what == "durations")
        return target + " = pandas.to_timedelta(" + values + ") / pandas.Timedelta(1, \"ns\")";
    return target + " = (pandas.to_datetime(" + values +
           ", utc=True) - pandas.Timestamp(0, tz=\"UTC\")) / pandas.Timedelta(1, \"ns\")";
}

namespace {

// The text of a date and time has digits of its seconds' fraction past the
// microsecond that are not all zero ("2024-01-02 03:04:05.123456789").
bool nanoseconds_written(const std::string &text) {
    const size_t dot = text.find('.', 10);
    if (dot == std::string::npos) return false;
    size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    for (size_t i = dot + 7; i < end; ++i)
        if (text[i] != '0') return true;
    return false;
}

}  // namespace

bool may_spell_date(PyObject *text) {
    if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) < 7) return false;
    for (Py_ssize_t i = 0; i < 5; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        const bool digit = c >= '0' && c <= '9';
        if (i < 4 ? !digit : !(digit || c == '-' || c == 'W')) return false;
    }
    return true;
}

namespace {
// The date or time a text spells in ISO 8601, as Python's reading gives it
// (with its zone where it names one; a pandas Timestamp where it is written
// to the nanosecond); a null object for any other text.
py::object spelled_datetime(const py::handle &text) {
    if (!may_spell_date(text.ptr())) return py::object();
    py::handle datetime_type = zh::imports().datetime.datetime();
    // ISO 8601's "Z" for UTC, which Python's reading takes only from 3.11 on.
    py::object spelled = py::reinterpret_borrow<py::object>(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    if (PyUnicode_READ_CHAR(text.ptr(), length - 1) == 'Z')
        spelled = steal(PyUnicode_Substring(text.ptr(), 0, length - 1)) + py::str("+00:00");
    PyObject *parsed =
        PyObject_CallMethodOneArg(datetime_type.ptr(), py::str("fromisoformat").ptr(), spelled.ptr());
    if (!parsed) {
        clear_expected(PyExc_ValueError);  // no date
        return py::object();
    }
    py::object held = steal(parsed);
    // A datetime holds microseconds: a time written to the nanosecond (as a
    // pandas Timestamp writes one, "2024-01-02 03:04:05.123456789") is read
    // as that Timestamp, which keeps them.
    if (nanoseconds_written(text_of(text.ptr()))) {
        PyObject *stamp = PyObject_CallOneArg(
            zh::imports().pandas().attr("Timestamp").ptr(), spelled.ptr());
        if (stamp) return steal(stamp);
        clear_expected(PyExc_ValueError);  // past the Timestamp's years: as the datetime
    }
    return held;
}
}  // namespace

py::object spelled_date(const py::handle &text) {
    py::object held = spelled_datetime(text);
    return held ? keyed_date(held) : held;
}

py::object keyed_instant(const py::handle &value) {
    py::object held = PyUnicode_Check(value.ptr()) ? spelled_datetime(value)
                                                   : py::reinterpret_borrow<py::object>(value);
    if (!held || !is_instance(held, zh::imports().datetime.datetime())) return py::object();
    if (py::getattr(held, "tzinfo", py::none()).is_none() || held.attr("utcoffset")().is_none())
        return py::object();
    // A pandas Timestamp stays one (its nanoseconds kept).
    return held.attr("astimezone")(zh::imports().datetime.timezone().attr("utc"));
}

std::string instant_key_alias(const py::handle &key) {
    py::object instant = keyed_instant(key);
    if (!instant) return "";
    std::string text = str_of(instant);
    return text == str_of(key) ? "" : text;
}

namespace {
// A datetime with a time zone as its wall time there, without the zone (a
// pandas Timestamp keeps its nanoseconds); any other as it is.
py::object wall_time(const py::object &held) {
    if (py::getattr(held, "tzinfo", py::none()).is_none()) return held;
    return held.attr("replace")(py::arg("tzinfo") = py::none());
}
}  // namespace

py::object keyed_date(const py::handle &value, Zones zones) {
    py::object held = py::reinterpret_borrow<py::object>(value);
    if (!is_instance(held, zh::imports().datetime.datetime())) return held;
    if (zones == Zones::Instants)
        if (py::object instant = keyed_instant(held)) return instant;
    // Midnight to the nanosecond (a pandas Timestamp's nanoseconds are no
    // part of its datetime fields), as keyed_datetime64 reads datetime64.
    for (const char *field : {"hour", "minute", "second", "microsecond", "nanosecond"}) {
        py::object part = py::getattr(held, field, py::int_(0));
        if (truthy(part)) return wall_time(held);
    }
    return held.attr("date")();
}

std::string date_key_alias(const py::handle &key) {
    py::object date = PyUnicode_Check(key.ptr()) ? spelled_date(key) : keyed_date(key);
    if (!date || !is_instance(date, zh::imports().datetime.date())) return "";
    std::string text = str_of(date);
    return text == str_of(key) ? "" : text;
}

bool names_date(const py::handle &key) {
    if (PyUnicode_Check(key.ptr())) return static_cast<bool>(spelled_date(key));
    return is_instance(key, zh::imports().datetime.date()) ||
           (is_instance(key, zh::imports().numpy.generic()) &&
            dtype_kind(key.attr("dtype")) == 'M');
}

py::object named_date(const py::handle &key) {
    if (PyUnicode_Check(key.ptr())) return spelled_date(key);
    if (is_null_object(key.ptr())) return py::object();
    if (is_instance(key, zh::imports().datetime.date())) return keyed_date(key);
    if (is_instance(key, zh::imports().numpy.generic()) && dtype_kind(key.attr("dtype")) == 'M')
        return keyed_date(zh::imports().pandas().attr("Timestamp")(key));
    return py::object();
}

namespace {
// A text that spelled_date would read as a date or time whose text is the
// text itself ("2024-01-02", "2024-01-02 10:30:00"), which a reading as
// keys leaves as it is: told by its length and form, without the reading.
bool written_as_read(PyObject *text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // "2024-01-02", not "2024-W01-2" nor "20240102".
    if (n < 10 || PyUnicode_READ_CHAR(text, 4) != '-' || PyUnicode_READ_CHAR(text, 7) != '-')
        return false;
    if (n == 10) return true;
    if (n != 19 || PyUnicode_READ_CHAR(text, 10) != ' ') return false;
    static const char kMidnight[] = "00:00:00";  // written as its date
    for (Py_ssize_t i = 11; i < 19; ++i)
        if (PyUnicode_READ_CHAR(text, i) != static_cast<Py_UCS4>(kMidnight[i - 11])) return true;
    return false;
}

// A copy of `array` (a numpy object array) where each text that spells a
// date or a time otherwise than its reading writes it is the text of that
// reading (spelled_date: "2024-01-02T00:00:00.000" as "2024-01-02"; each
// distinct text read once), or with `objects` each text that spells one is
// the date or time itself; with Zones::Instants a text naming a zone is
// the instant it spells (keyed_instant), or its text. A null object when no
// text is read.
py::object dated_elements(const py::array &array, bool objects, Zones zones) {
    py::object copy;
    PyObject **elements = nullptr;  // the copy's, contiguous
    py::dict read;  // text -> its date or time, or None
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *raw = *static_cast<PyObject *const *>(array.data(i));
        if (!may_spell_date(raw) || (!objects && written_as_read(raw))) continue;
        py::object text = py::reinterpret_borrow<py::object>(raw);  // held across the reading
        PyObject *known = PyDict_GetItemWithError(read.ptr(), raw);
        if (!known) raise_if_pending();
        py::object date = known ? py::reinterpret_borrow<py::object>(known) : py::object();
        if (!known) {
            date = zones == Zones::Instants ? keyed_instant(text) : py::object();
            if (!date) date = spelled_date(text);
            date = !date ? py::object(py::none()) : objects ? date : py::object(py::str(date));
            check(PyDict_SetItem(read.ptr(), raw, date.ptr()));
        }
        if (date.is_none()) continue;
        if (!copy) {
            // A contiguous copy of this reading's own: its elements are replaced in place.
            py::array own = as_array(array.attr("copy")());
            if (own.ndim() != 1 || own.shape(0) != array.shape(0) ||
                own.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject *)))
                raise(PyExc_ValueError, "numpy's copy of an object column is no contiguous column");
            elements = static_cast<PyObject **>(own.mutable_data());
            copy = std::move(own);
        }
        Py_XSETREF(elements[i], date.inc_ref().ptr());
    }
    return copy;
}
}  // namespace

namespace {
// as_dated_texts, or with `objects` as_dated_values.
py::object dated_column(const py::object &given, bool as_objects, Zones zones) {
    if (!py::isinstance(given, zh::imports().pandas.Series())) return given;
    py::handle object_type = zh::imports().builtins.object();
    auto series_of = [&](const py::object &values) {
        return zh::imports().pandas.Series()(values, py::arg("index") = given.attr("index"),
                                             py::arg("name") = given.attr("name"),
                                             py::arg("dtype") = object_type);
    };
    // pyarrow's texts by their distinct texts, each read once, the rows by
    // their codes (pyarrow's own conversion refuses some of its dictionaries).
    if (std::shared_ptr<const ArrowTexts> texts = read_arrow_texts(given)) {
        py::object dated = dated_elements(as_array(texts->values), as_objects, zones);
        if (!dated) return given;
        return series_of(dated.attr("take")(texts->codes));
    }
    const py::object column = plain_form(given);
    py::object dtype = column.attr("dtype");
    const bool objects = is_numpy_dtype(dtype) && dtype_kind(dtype) == 'O';
    if (!objects && !is_text_dtype(dtype)) return given;
    // An object column's own elements (copied only where a text is read).
    py::array array = as_array(objects ? column.attr("to_numpy")()
                                       : column.attr("to_numpy")(py::arg("dtype") = object_type,
                                                                 py::arg("na_value") = py::none()));
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return given;
    py::object dated = dated_elements(array, as_objects, zones);
    return dated ? series_of(dated) : given;
}
}  // namespace

py::object as_dated_texts(const py::object &given, Zones zones) {
    return dated_column(given, false, zones);
}

py::object as_dated_values(const py::object &given, Zones zones) {
    return dated_column(given, true, zones);
}

}  // namespace zh
