// Category codes: each value of a categorical feature (and each label, for
// the split) as its position among the sorted distinct values it was coded
// by, as a LabelEncoder fitted on them gives it.
//
// A categorical feature is read by one rule in training and in prediction,
// decided by the dtype of the column and of the classes it was coded by:
//
// - the column through the door of every reading (plain_form): a
//   pyarrow-backed or sparse column as its plain pandas column, pyarrow's
//   nested types refused naming the column; floats of another width than
//   float64 as the numbers they write (written_form);
// - classes of booleans (numpy's bool, or True and False held as objects,
//   as a boolean column with a missing value is learned) are read as numpy's
//   bool, so that the same values as pandas' boolean, bool[pyarrow], objects
//   or the numbers 1.0 and 0.0 (read_json's booleans) take the same codes;
// - classes of dates (datetime64, date and datetime objects, Timestamps, or
//   texts that each spell a date or time in ISO 8601) and the column are
//   both read as the keyed checks read dates (as_keyed_values: a midnight as
//   its date, any other time as its wall time; a text that spells a date or
//   time in ISO 8601 as that date or time): a model learned on date objects
//   meets datetime64 midnights, pyarrow's dates and ISO texts, and the
//   reverse (times with a zone are instants, met as they stand);
// - a value outside the classes is refused in the encoder's words, naming
//   the column; where the column holds another kind of values than the
//   classes (numbers against dates or texts, texts against numbers) and a
//   cast gives values that all have codes, the refusal gives that cast.
#include "calvesta.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/text_forms.hpp"
#include "values/dtypes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace calvesta {

namespace {

char dtype_kind(const py::handle &array) {
    return array.attr("dtype").attr("kind").cast<std::string>()[0];
}

// A one-dimensional array with C layout (a view when it already is one).
py::array contiguous_1d(const py::handle &values) {
    py::handle ascontiguousarray = zh::imports().numpy.ascontiguousarray();
    return py::reinterpret_borrow<py::array>(ascontiguousarray(values));
}

// What the classes of a categorical feature are.
enum class ClassKind { Booleans, Dates, Numbers, Texts, Other };

// Texts are dates where each spells one in ISO 8601 ("2024-01-02", as a
// date column read back from a CSV file or JSON holds them), as the keyed
// checks read stored texts that name dates.
ClassKind text_kind(const py::array &texts) {
    for (py::handle text : texts)
        if (!zh::spelled_date(text)) return ClassKind::Texts;
    return ClassKind::Dates;
}

ClassKind class_kind(const py::array &classes) {
    const char kind = dtype_kind(classes);
    if (kind == 'b') return ClassKind::Booleans;
    if (kind == 'M') return ClassKind::Dates;
    if (kind == 'i' || kind == 'u' || kind == 'f') return ClassKind::Numbers;
    if (kind == 'U') return classes.ndim() == 1 && classes.size() > 0 ? text_kind(classes) : ClassKind::Texts;
    if (kind != 'O' || classes.ndim() != 1 || classes.size() == 0) return ClassKind::Other;
    py::handle date_type = zh::imports().datetime.date();
    py::handle numpy_bool = zh::imports().numpy.bool_();
    bool booleans = true, dates = true, texts = true, numbers = true;
    for (py::handle value : classes) {
        PyObject *v = value.ptr();
        const bool boolean = PyBool_Check(v) || zh::is_instance(value, numpy_bool);
        booleans = booleans && boolean;
        dates = dates && zh::is_instance(value, date_type);
        texts = texts && PyUnicode_Check(v);
        numbers = numbers && !boolean && (PyLong_Check(v) || PyFloat_Check(v));
    }
    if (booleans) return ClassKind::Booleans;
    if (dates) return ClassKind::Dates;
    if (texts) return text_kind(classes);
    return numbers ? ClassKind::Numbers : ClassKind::Other;
}

const char *class_words(ClassKind kind) {
    switch (kind) {
    case ClassKind::Booleans: return "booleans";
    case ClassKind::Dates: return "dates";
    case ClassKind::Numbers: return "numbers";
    case ClassKind::Texts: return "texts";
    default: return "values";
    }
}

// What a column holds as the kinds of classes go: texts (an object column
// of texts included), numbers, booleans, dates, or other values.
ClassKind column_kind(const py::object &column) {
    const zh::ColumnDtype read = zh::column_dtype(column);
    if (read.held == zh::Held::Bool) return ClassKind::Booleans;
    if (read.dates()) return ClassKind::Dates;
    if (read.numbers()) return ClassKind::Numbers;
    if (read.held == zh::Held::Text) return ClassKind::Texts;
    return ClassKind::Other;
}

// The object array of `values` (an array or a Series).
py::array objects_of(const py::handle &values) {
    py::handle asarray = zh::imports().numpy.asarray();
    return contiguous_1d(asarray(values, py::arg("dtype") = zh::imports().builtins.object()));
}

// {class: its code} of the keys `keys` (their positions); an empty optional
// when two classes share one key.
std::optional<py::dict> key_table(const py::array &keys) {
    py::dict table;
    auto *const *k = static_cast<PyObject *const *>(keys.data());
    for (py::ssize_t i = 0; i < keys.size(); ++i) {
        py::object key = py::reinterpret_borrow<py::object>(k[i]);  // hashing runs Python code
        if (PyDict_Contains(table.ptr(), key.ptr()) != 0) {
            zh::raise_if_pending();
            return std::nullopt;
        }
        zh::check(PyDict_SetItem(table.ptr(), key.ptr(), py::int_(i).ptr()));
    }
    return table;
}

// The position of the first of `keys` that `table` lacks, or -1.
py::ssize_t first_missing(const py::array &keys, const py::dict &table) {
    auto *const *v = static_cast<PyObject *const *>(keys.data());
    for (py::ssize_t i = 0; i < keys.size(); ++i) {
        py::object key = py::reinterpret_borrow<py::object>(v[i]);  // held across ==
        const int found = PyDict_Contains(table.ptr(), key.ptr());
        if (found < 0) zh::raise_pending();
        if (found == 0) return i;
    }
    return -1;
}

// A column (of the caller's rows: pyarrow-backed, sparse or plain) and the
// classes read as dates: each key as as_keyed_values reads a column of dates
// (texts that spell one as that date or time).
py::array date_keys(const py::object &column) {
    return objects_of(zh::as_dated_values(zh::as_keyed_values(column)));
}

py::array class_date_keys(const py::array &classes) {
    py::handle series = zh::imports().pandas.Series();
    return date_keys(series(classes));
}

// A cast of the column that the refusal may give: the statement, and the
// column it makes.
struct Cast {
    std::string statement;
    py::object column;
};

// The casts to try where the column holds other values than the classes,
// in order; the first whose every value has a code is given.
std::vector<Cast> casts_to_try(const py::handle &feature, const py::object &given,
                               ClassKind classes, ClassKind held) {
    std::vector<Cast> casts;
    py::handle to_numeric = zh::imports().pandas.to_numeric();
    py::handle to_datetime = zh::imports().pandas.to_datetime();
    py::handle str_type(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    auto run = [&](auto &&make) -> py::object {
        try {
            return make();
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) &&
                !e.matches(PyExc_OverflowError))
                throw;
            return py::object();
        }
    };
    const std::string target = "input_df[" + zh::message_repr(feature) + "]";
    if (classes == ClassKind::Texts && held != ClassKind::Texts) {
        py::object cast = run([&] { return given.attr("astype")(str_type); });
        if (cast) casts.push_back({zh::cast_hint("input_df", feature, given, zh::CastTo::Text), cast});
    }
    if (classes == ClassKind::Numbers && held == ClassKind::Texts) {
        py::object cast = run([&] { return to_numeric(given, py::arg("errors") = "coerce"); });
        if (cast && !truthy(cast.attr("isna")().attr("any")()))
            casts.push_back({zh::cast_hint("input_df", feature, given, zh::CastTo::Numbers), cast});
    }
    if (classes == ClassKind::Dates && held == ClassKind::Numbers) {
        for (const char *unit : {"D", "s", "ms", "us", "ns"}) {
            py::object cast = run([&] { return to_datetime(given, py::arg("unit") = unit); });
            if (cast)
                casts.push_back({target + " = pandas.to_datetime(" + target + ", unit=\"" + unit + "\")", cast});
        }
    }
    if (classes == ClassKind::Dates && held == ClassKind::Texts) {
        py::object cast = run([&] { return to_datetime(given); });
        if (cast) casts.push_back({target + " = pandas.to_datetime(" + target + ")", cast});
    }
    return casts;
}

// The refusal of a value without a code: the encoder's words `said` (or its
// own: "y contains previously unseen labels: 'gamma'"), the column named,
// and where the column holds other values than the classes, what it holds
// and the cast whose values all have codes (`has_codes` tells).
template <typename HasCodes>
[[noreturn]] void refuse_unseen(const py::handle &feature, const py::object &given,
                                const py::handle &unseen, std::string said, ClassKind classes,
                                HasCodes &&has_codes) {
    if (said.empty()) said = "y contains previously unseen labels: " + zh::message_repr(unseen);
    said += " (column " + zh::message_repr(feature) + ")";
    const ClassKind held = column_kind(given);
    if (held != classes && classes != ClassKind::Other) {
        said += std::string(": the drift detection model coded ") + class_words(classes) +
                " for this column, and it holds " + zh::held_description(given);
        std::string fix;
        for (const Cast &cast : casts_to_try(feature, given, classes, held))
            if (has_codes(cast.column)) {
                fix = "; cast it first: " + cast.statement;
                break;
            }
        if (fix.empty() && classes == ClassKind::Dates && held == ClassKind::Numbers)
            fix = ", which are not read as dates: make them dates first, with the unit they "
                  "count (input_df[" + zh::message_repr(feature) + "] = pandas.to_datetime(input_df[" +
                  zh::message_repr(feature) + "], unit=\"s\") for seconds since 1970)";
        said += fix;
    }
    zh::raise(PyExc_ValueError, said);
}

// Whether a class is a time with a zone (a zoned column's classes are
// Timestamps that carry theirs).
bool zoned_classes(const py::array &classes) {
    if (dtype_kind(classes) != 'O') return false;
    for (py::handle value : classes)
        if (!py::getattr(value, "tzinfo", py::none()).is_none()) return true;
    return false;
}

// Codes of a column against classes of dates, both read as keyed dates; a
// null object when two classes share one key, or where times with a zone
// are met (instants, which their wall times do not tell apart across
// zones): then read as they stand.
py::object date_codes(const py::handle &feature, const py::object &given, const py::object &plain,
                      const py::array &classes) {
    if (zh::column_dtype(plain).held == zh::Held::ZonedDates || zoned_classes(classes))
        return py::object();
    std::optional<py::dict> table = key_table(class_date_keys(classes));
    if (!table) return py::object();
    auto has_codes = [&](const py::object &column) {
        return first_missing(date_keys(column), *table) < 0;
    };
    const py::array keys = date_keys(plain);
    const ClassKind held = column_kind(plain);
    // Numbers and booleans are no dates, even where one equals a key.
    const py::ssize_t missing = held == ClassKind::Numbers || held == ClassKind::Booleans
                                    ? (keys.size() > 0 ? 0 : -1)
                                    : first_missing(keys, *table);
    if (missing >= 0)
        refuse_unseen(feature, given, plain.attr("iloc")[py::int_(missing)], "", ClassKind::Dates,
                      has_codes);
    py::array_t<int64_t> codes(keys.size());
    int64_t *out = codes.mutable_data();
    auto *const *k = static_cast<PyObject *const *>(keys.data());
    for (py::ssize_t i = 0; i < keys.size(); ++i) {
        py::object key = py::reinterpret_borrow<py::object>(k[i]);
        PyObject *code = PyDict_GetItemWithError(table->ptr(), key.ptr());  // borrowed, used at once
        if (!code) zh::raise_if_pending();
        out[i] = code ? zh::check_value(PyLong_AsLongLong(code)) : 0;
    }
    return codes;
}

// The first value of `values` that the classes lack, as the encoder's
// object path looks them up (the values read as encode_column reads them);
// a null object when each has a code.
py::object first_unseen(const py::object &values, const py::array &classes) {
    py::handle asarray = zh::imports().numpy.asarray();
    py::array read = objects_of(asarray(zh::written_form(values)));
    std::optional<py::dict> table = key_table(objects_of(zh::written_doubles(classes)));
    if (!table) return py::object();
    const py::ssize_t at = first_missing(read, *table);
    return at < 0 ? py::object() : py::object(read[py::int_(at)]);
}

}  // namespace

py::object encode_column(const py::handle &values, const py::handle &classes) {
    py::handle asarray = zh::imports().numpy.asarray();
    py::handle label_encoder = zh::imports().sklearn_preprocessing.LabelEncoder();
    // Floats of another width than float64 (a float32 feature, or classes
    // learned from one) as the numbers they write: a model learned on a
    // float32 column codes the float64 column of the same printed values
    // alike, and the reverse.
    py::array vals = py::reinterpret_borrow<py::array>(
        asarray(zh::written_form(py::reinterpret_borrow<py::object>(values))));
    py::array known = zh::written_doubles(py::reinterpret_borrow<py::array>(asarray(classes)));
    // The library's own encoder, for anything the native paths do not take and
    // to raise its error for a value it has never seen.
    auto by_library = [&]() { return label_encoder().attr("fit")(known).attr("transform")(vals); };
    if (vals.ndim() != 1 || known.ndim() != 1 || vals.size() == 0 || known.size() == 0)
        return by_library();
    char kv = dtype_kind(vals), kc = dtype_kind(known);
    py::ssize_t n = vals.size();

    if (kv == 'O') {
        // The encoder maps object values through a dictionary of the known
        // values; so does this loop.
        py::array values_c = contiguous_1d(vals);
        py::array known_obj = contiguous_1d(known.attr("astype")(py::str("O")));
        py::dict table;
        auto *const *k = static_cast<PyObject *const *>(known_obj.data());
        for (py::ssize_t i = 0; i < known_obj.size(); ++i) {
            py::object key = py::reinterpret_borrow<py::object>(k[i]);  // hashing runs Python code
            zh::check(PyDict_SetItem(table.ptr(), key.ptr(), py::int_(i).ptr()));
        }
        py::array_t<int64_t> codes(n);
        int64_t *out = codes.mutable_data();
        auto *const *v = static_cast<PyObject *const *>(values_c.data());
        for (py::ssize_t i = 0; i < n; ++i) {
            py::object value = py::reinterpret_borrow<py::object>(v[i]);  // held across ==
            PyObject *code = PyDict_GetItemWithError(table.ptr(), value.ptr());
            if (!code) {
                zh::raise_if_pending();
                return by_library();  // its refusal of the value
            }
            out[i] = zh::check_value(PyLong_AsLongLong(code));
        }
        return codes;
    }

    auto numeric = [](char kind) { return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f'; };
    if (numeric(kv) && numeric(kc)) {
        // Sorted known values: the code is the insertion position, valid when
        // the value found there is the value itself.
        py::handle searchsorted = zh::imports().numpy.searchsorted();
        py::handle minimum = zh::imports().numpy.minimum();
        py::object positions = searchsorted(known, vals);
        py::object found = known.attr("take")(minimum(positions, known.size() - 1));
        if (!truthy(found.attr("__eq__")(vals).attr("all")())) return by_library();
        return positions;
    }
    return by_library();
}

void require_one_value_a_row(const char *subject, const py::handle &name,
                             const py::object &column, const char *what) {
    // pyarrow's nested types are refused by the door of every reading.
    const py::object plain = zh::plain_form(column);
    // Only numpy's object columns hold what no category can be (a category,
    // a string column cannot).
    if (zh::str_of(plain.attr("dtype")) != "object") return;
    const py::array values = objects_of(plain);
    auto *const *v = static_cast<PyObject *const *>(values.data());
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        py::object item = py::reinterpret_borrow<py::object>(v[i]);  // held: hashing runs Python code
        if (PyObject_Hash(item.ptr()) != -1) continue;
        zh::clear_expected(PyExc_TypeError);
        zh::refuse_column(PyExc_TypeError, subject, name, column,
                          "holds " + zh::held_description(plain) + " (" +
                              zh::message_repr(item) + " at position " +
                              std::to_string(i) + "), several values a row, and each row is read "
                              "here as one " + what,
                          std::string("make it a column of the one ") + what +
                              " each row stands for first (no cast of ours picks it)");
    }
}

py::object feature_codes(const py::handle &feature, const py::object &given,
                         const py::object &classes) {
    py::handle asarray = zh::imports().numpy.asarray();
    const py::object plain = zh::plain_form(given);
    py::array known = py::reinterpret_borrow<py::array>(asarray(classes));
    const ClassKind kind = class_kind(known);
    if (kind == ClassKind::Dates) {
        if (py::object codes = date_codes(feature, given, plain, known)) return codes;
    }
    if (kind == ClassKind::Booleans && dtype_kind(known) != 'b')
        known = py::reinterpret_borrow<py::array>(known.attr("astype")(zh::imports().builtins.bool_()));
    try {
        return encode_column(plain, known);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        py::object unseen = first_unseen(plain, known);
        if (!unseen) throw;
        std::string said;
        if (e.matches(PyExc_ValueError)) {
            said = zh::str_of(e.value());
            if (said.rfind("y contains previously unseen labels", 0) != 0) said.clear();
        }
        refuse_unseen(feature, given, unseen, said, kind, [&](const py::object &column) {
            return !first_unseen(zh::plain_form(column), known);
        });
    }
}

}  // namespace calvesta
