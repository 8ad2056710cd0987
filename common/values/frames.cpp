#include "values/frames.hpp"

#include "checks/violation_flags.hpp"
#include "values/dtypes.hpp"

#include "python/import_cache.hpp"
#include "python/arguments.hpp"
#include "python/imports.hpp"
#include "python/names.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/arrow_buffers.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace zh {

namespace {

// Row labels read as int64 where pandas stores them so: a RangeIndex by its
// start and step, an int64 index by its buffer.
struct IntLabels {
    bool ok = false;
    bool is_range = false;
    int64_t start = 0, step = 1;
    py::ssize_t size = 0;
    py::array values;
    const int64_t *data = nullptr;

    explicit IntLabels(const py::handle &index) {
        py::handle range_index = zh::imports().pandas.RangeIndex();
        size = static_cast<py::ssize_t>(py::len(index));
        if (py::isinstance(index, range_index)) {
            ok = is_range = true;
            start = index.attr("start").cast<int64_t>();
            step = index.attr("step").cast<int64_t>();
            return;
        }
        py::object dtype = index.attr("dtype");
        py::handle np_dtype = zh::imports().numpy.dtype();
        if (!py::isinstance(dtype, np_dtype)) return;
        if (dtype.attr("kind").cast<std::string>() != "i" || dtype.attr("itemsize").cast<int>() != 8)
            return;
        values = as_array(index.attr("to_numpy")());
        if (values.ndim() != 1 || values.strides(0) != 8) return;
        data = static_cast<const int64_t *>(values.data());
        ok = true;
    }
    int64_t at(py::ssize_t i) const { return is_range ? start + step * i : data[i]; }
};

py::array bool_array(py::ssize_t n) {
    py::handle empty = zh::imports().numpy.empty();
    py::handle bool_type = zh::imports().numpy.bool_();
    return as_array(empty(n, py::arg("dtype") = bool_type));
}

}  // namespace

void require_frame(const py::handle &value, const char *arg_name) {
    if (!is_foreign_frame(value) && py::hasattr(value, "index") && py::hasattr(value, "columns") &&
        py::hasattr(value, "loc"))
        return;
    raise(PyExc_TypeError, std::string(arg_name) + " must be a pandas DataFrame, not " +
                               frame_type_name(value));
}

namespace {
// payload[name], refused unless it is one column.
py::object one_column(const py::handle &payload, const py::handle &name) {
    PyObject *p = payload.ptr();
    // Another library's frame answers [] too, with objects that are no columns of values.
    if (PyList_Check(p) || PyTuple_Check(p) || PyUnicode_Check(p) || !PyMapping_Check(p) ||
        is_foreign_frame(payload))
        raise(PyExc_TypeError, std::string("payload must be a pandas DataFrame or a mapping of "
                                           "columns, not ") + frame_type_name(payload));
    py::object column = steal(PyObject_GetItem(payload.ptr(), name.ptr()));
    py::object ndim = py::getattr(column, "ndim", py::int_(1));
    if (!ndim.equal(py::int_(1)))
        raise(PyExc_ValueError, "payload column " + message_repr(name) +
                                    " must be one column of values, not " +
                                    py::str(ndim).cast<std::string>() + "-dimensional");
    return column;
}

// The values of the rows `rows` keeps of `column`, of its dtype, as a Series
// named `name`.
py::object kept_values(const py::object &column, const py::handle &name, const KeptRows *rows) {
    py::handle series_type = imports().pandas.Series();
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (!dtype.is_none() && is_arrow_dtype(dtype) && py::isinstance(column, series_type)) {
        // pyarrow numbers: the kept rows copied natively (pyarrow's filter
        // with numpy's mask costs several times as much), held as pyarrow
        // holds them, of the column's own dtype.
        py::object numbers = arrow_numbers_kept(imports().pyarrow.array()(column.attr("array")),
                                                rows->mask(), rows->rows, rows->kept);
        if (numbers) {
            py::object values = imports().pandas.array()(imports().pyarrow.array()(numbers),
                                                         py::arg("dtype") = dtype);
            return series_type(values, py::arg("name") = name, py::arg("copy") = false);
        }
    }
    py::object values = item(column.attr("array"), rows->keep);
    return series_type(values, py::arg("name") = name, py::arg("copy") = false);
}

// The distinct texts of a column of pyarrow texts, as a Series of objects.
py::object distinct_texts(const ArrowTexts &texts) {
    return imports().pandas.Series()(texts.values, py::arg("dtype") = imports().builtins.object());
}
}  // namespace

namespace {
// The column as Read::InPlace reads it (see PayloadColumn): a pyarrow-backed
// column of numbers in several chunks of many rows chunk by chunk into
// `chunks`, an empty column of its numbers returned; any other as
// plain_form_in_place reads it.
py::object read_in_place(const py::object &series, std::vector<uint8_t> &gaps,
                         std::vector<PayloadColumn::Chunk> &chunks) {
    py::object dtype = py::getattr(series, "dtype", py::none());
    if (!dtype.is_none() && is_arrow_dtype(dtype) && py::isinstance(series, imports().pandas.Series())) {
        std::vector<NumberChunk> read =
            arrow_number_chunks(imports().pyarrow.array()(series.attr("array")));
        for (NumberChunk &chunk : read)
            chunks.push_back({ColumnView(chunk.numbers), std::move(chunk.nulls), chunk.first});
        if (!read.empty()) return item(read[0].numbers, py::slice(0, 0, 1));
    }
    return plain_form_in_place(series, gaps);
}

// A reading that matches the column's values with stored keys.
bool keyed(PayloadColumn::Read read) {
    return read == PayloadColumn::Read::Keys || read == PayloadColumn::Read::Grouped ||
           read == PayloadColumn::Read::DatedKeys || read == PayloadColumn::Read::DatedValues ||
           read == PayloadColumn::Read::InstantKeys || read == PayloadColumn::Read::InstantValues;
}

// The column a reading gives of `series` (its distinct texts for a column
// of pyarrow texts).
py::object read_column(const py::object &series, const ArrowTexts *texts, PayloadColumn::Read read,
                       std::vector<uint8_t> &gaps, std::vector<PayloadColumn::Chunk> &chunks) {
    using Read = PayloadColumn::Read;
    // Where a key names a time with a zone, zoned times are read as instants.
    const Zones zones = read == Read::InstantKeys || read == Read::InstantValues ? Zones::Instants
                                                                                : Zones::WallTime;
    const bool values = read == Read::DatedValues || read == Read::InstantValues;
    const bool dated = read == Read::DatedKeys || read == Read::InstantKeys || values;
    if (texts) {
        py::object distinct = distinct_texts(*texts);
        if (!dated) return distinct;
        return values ? as_dated_values(distinct, zones) : as_dated_texts(distinct, zones);
    }
    if (read == Read::Keys) return as_keyed_values(series);
    if (dated) {
        py::object keyed = as_keyed_values(series, zones);
        return values ? as_dated_values(keyed, zones) : as_dated_texts(keyed, zones);
    }
    if (read == Read::InPlace) return read_in_place(series, gaps, chunks);
    return plain_form(series);
}
}  // namespace

PayloadColumn::PayloadColumn(const py::handle &payload, const py::handle &column_name, Read read,
                             const KeptRows *rows, Rows which)
    : PayloadColumn(FromColumn{}, payload, column_name, one_column(payload, column_name), read, rows, which) {}

PayloadColumn::PayloadColumn(FromColumn, const py::handle &payload_given, const py::handle &column_name,
                             const py::object &column, Read read, const KeptRows *rows, Rows which)
    : name(py::reinterpret_borrow<py::object>(column_name)),
      all_rows(rows && !rows->all() && which == Rows::KeptOrAll &&
               (reads_rows_alone(py::getattr(column, "dtype", py::none())) ||
                (keyed(read) && is_arrow_text_column(column)))),
      series(!rows || rows->all() || all_rows ? column : kept_values(column, column_name, rows)),
      texts(keyed(read) ? read_arrow_texts(series) : nullptr),
      view(read_column(series, texts.get(), read, gaps, chunks)),
      payload(py::reinterpret_borrow<py::object>(payload_given)) {}

void require_equal_lengths(const py::handle &name_a, py::ssize_t rows_a, const py::handle &name_b,
                           py::ssize_t rows_b) {
    if (rows_a == rows_b) return;
    raise(PyExc_ValueError, "payload columns " + message_repr(name_a) + " (" +
                                std::to_string(rows_a) + " rows) and " +
                                message_repr(name_b) + " (" +
                                std::to_string(rows_b) + " rows) differ in length");
}

py::object payload_column_names(const py::handle &payload, const char *arg_name) {
    PyObject *p = payload.ptr();
    const bool foreign = is_foreign_frame(payload);
    if (!foreign && py::hasattr(payload, "index") && py::hasattr(payload, "columns"))
        return payload.attr("columns");
    if (PyList_Check(p) || PyTuple_Check(p) || PyUnicode_Check(p) || !PyMapping_Check(p) || foreign)
        raise(PyExc_TypeError, std::string(arg_name) +
                                   " must be a pandas DataFrame or a mapping of columns, not " +
                                   frame_type_name(payload));
    return steal(PyMapping_Keys(p));
}

void require_payload_columns(const py::handle &payload, const py::handle &names,
                             const std::string &owner) {
    require_names(names, payload_column_names(payload), owner.c_str(), "the payload");
}

void require_frame_columns(const py::handle &frame, const char *frame_arg,
                           const py::handle &names, const char *names_arg) {
    require_data_frame(frame, frame_arg);
    require_names(names, frame.attr("columns"), names_arg,
                  std::string("the columns of ") + frame_arg);
}

void require_single_columns(const py::handle &frame, const char *frame_arg,
                            const py::handle &names, const std::string &reader) {
    py::object columns = frame.attr("columns");
    if (truthy(columns.attr("is_unique"))) return;
    py::dict counts;
    for (py::handle column : columns)
        counts[column] = py::int_(counts.contains(column) ? counts[column].cast<py::ssize_t>() + 1 : 1);
    py::object it = names_iterator(names);
    while (py::object name = next_item(it)) {
        if (!counts.contains(name)) continue;
        py::ssize_t count = counts[name].cast<py::ssize_t>();
        if (count < 2) continue;
        raise(PyExc_ValueError,
              std::string(frame_arg) + " holds " + std::to_string(count) + " columns named " +
                  message_repr(name) + "; " + reader +
                  " reads each column by its name: rename or drop the repeated one "
                  "(df.loc[:, ~df.columns.duplicated()] keeps the first)");
    }
}

void require_no_time_values(const PayloadColumn &column, const std::string &owner) {
    const char *held = time_values(column.series);
    if (!held) return;
    raise(PyExc_TypeError, owner + " compares payload column " + message_repr(column.name) +
                               " with numbers, but it holds " + held + " (" +
                               str_of(py::getattr(column.series, "dtype", py::none())) + "): cast it first: " +
                               time_cast_hint("payload", column.name, column.series));
}

void write_floats_anew(const py::object &frame, const py::handle &names) {
    py::handle series_type = imports().pandas.Series();
    for (py::handle name : names) {
        if (!contains(frame.attr("columns"), name)) continue;
        py::object column = item(frame, name);
        if (!py::isinstance(column, series_type) || !floats_written_anew(column)) continue;
        frame.attr("__setitem__")(name, written_form(column));
    }
}

py::ssize_t first_text(const ColumnView &view) {
    if (view.kind() != ColumnView::Object) return -1;
    const py::ssize_t n = view.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *v = view.object_at(i);
        if (PyUnicode_Check(v) || PyBytes_Check(v)) return i;
    }
    return -1;
}

namespace {
// The first row of a column of pyarrow texts that holds a text, or -1.
py::ssize_t first_present(const ArrowTexts &texts) {
    const int32_t *code = texts.code_data();
    for (py::ssize_t i = 0; i < texts.size(); ++i)
        if (code[i] != texts.missing_code) return i;
    return -1;
}
}  // namespace

namespace {
// Whether a payload column's first value is a text that spells a number (a
// number written as text, "30", as JSON gives a quoted one).
bool holds_quoted_numbers(const py::object &column) {
    if (column_dtype(column).held != Held::Text) return false;
    py::object present = column.attr("dropna")();
    if (py::len(present) == 0) return false;
    py::object first = present.attr("iloc")[py::int_(0)];
    return PyUnicode_Check(first.ptr()) && spelled_number(text_of(first.ptr())).has_value();
}

// The names of the payload's columns beside `column` whose values are
// numbers written as text, so that one refusal names them all; empty when
// the payload cannot be read so.
py::list other_quoted_number_columns(const PayloadColumn &column) {
    py::list found;
    if (!column.payload) return found;
    py::object names = payload_column_names(column.payload);
    for (py::handle name : names) {
        if (rich_compare(name, column.name, Py_EQ)) continue;
        py::object other = steal(PyObject_GetItem(column.payload.ptr(), name.ptr()));
        if (py::getattr(other, "ndim", py::int_(1)).equal(py::int_(1)) && holds_quoted_numbers(other))
            found.append(name);
    }
    return found;
}

// The refusal of text in a payload column compared with numbers. Where the
// text spells a number and other payload columns hold numbers written as
// text too (a JSON payload's quoted numbers), it names them all, with one
// cast for every one.
[[noreturn]] void refuse_text(const PayloadColumn &column, const std::string &owner,
                              const py::object &value, py::ssize_t at) {
    std::string message = owner + " compares payload column " + message_repr(column.name) +
                          " with numbers, but it holds text (" + message_repr(value) +
                          " at position " + std::to_string(at) + "): cast it first: payload[" +
                          message_repr(column.name) + "] = pandas.to_numeric(payload[" +
                          message_repr(column.name) + "], errors=\"coerce\")";
    py::list others;
    if (spelled_number(text_of(value.ptr()))) others = other_quoted_number_columns(column);
    if (py::len(others) > 0) {
        py::list every;
        every.append(column.name);
        for (py::handle name : others) every.append(name);
        std::string listed;
        for (py::handle name : others) listed += (listed.empty() ? "" : ", ") + message_repr(name);
        message += "; payload column" + std::string(py::len(others) > 1 ? "s " : " ") + listed +
                   (py::len(others) > 1 ? " hold" : " holds") +
                   " numbers written as text too: cast them all at once: for name in " +
                   message_repr(every) +
                   ": payload[name] = pandas.to_numeric(payload[name], errors=\"coerce\")";
    }
    raise(PyExc_TypeError, message);
}
}  // namespace

void require_no_text(const PayloadColumn &column, const std::string &owner) {
    require_no_time_values(column, owner);
    if (holds_no_numbers(column.series))
        raise(PyExc_TypeError,
              owner + " compares payload column " + message_repr(column.name) +
                  " with numbers, but it holds " + held_description(column.series) + " (" +
                  str_of(py::getattr(column.series, "dtype", py::none())) +
                  "): " + cast_fix("payload", column.name, column.series, CastTo::Numbers));
    py::ssize_t i = column.texts ? first_present(*column.texts) : first_text(column.view);
    if (i < 0) return;
    // An owned reference: repr runs Python code.
    py::object value = py::reinterpret_borrow<py::object>(
        column.texts ? column.view.object_at(column.texts->code_data()[i]) : column.view.object_at(i));
    // Bytes are told as bytes, with the cast that decodes them (or none
    // where they spell no number): to_numeric alone reads no bytes.
    if (PyBytes_Check(value.ptr()))
        raise(PyExc_TypeError,
              owner + " compares payload column " + message_repr(column.name) +
                  " with numbers, but it holds " + held_description(column.series) + " (" +
                  message_repr(value) + " at position " + std::to_string(i) + "): " +
                  cast_fix("payload", column.name, column.series, CastTo::Numbers));
    refuse_text(column, owner, value, i);
}

py::object row_labels(const py::handle &payload, const PayloadColumn &column) {
    py::handle series_type = zh::imports().pandas.Series();
    py::handle range_index = zh::imports().pandas.RangeIndex();
    if (py::hasattr(payload, "index") && py::hasattr(payload, "columns"))
        return payload.attr("index");
    if (py::isinstance(column.series, series_type)) return column.series.attr("index");
    return range_index(column.size());
}

namespace {
// The names of the `kept` columns of `frame`, each once, in the frame's
// order; nothing when one of them is not exactly one column of it.
std::optional<py::list> kept_names(const py::handle &frame, const py::handle &kept) {
    py::object frame_columns = frame.attr("columns");
    std::vector<std::pair<py::ssize_t, py::object>> found;
    for (py::handle name : kept) {
        if (!frame_columns.contains(name)) return std::nullopt;
        py::object at = frame_columns.attr("get_loc")(name);
        if (!PyLong_Check(at.ptr())) return std::nullopt;  // a repeated name
        found.emplace_back(at.cast<py::ssize_t>(), py::reinterpret_borrow<py::object>(name));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    py::list names;
    py::ssize_t last = -1;
    for (const auto &[at, name] : found) {
        if (at != last) names.append(name);
        last = at;
    }
    return names;
}

// The rows of `frame` that `keep` marks, of the columns `names` only: each
// column's values selected by the mask (an object column's references are
// copied once, no other column is touched), with their labels and dtypes.
py::object masked_columns(const py::handle &frame, const py::list &names,
                          const py::array_t<bool> &keep) {
    py::handle series_type = imports().pandas.Series();
    py::object index = item(frame.attr("index"), keep);
    py::dict data;
    for (py::handle name : names) {
        py::object values = item(item(frame, name).attr("array"), keep);
        data[name] = series_type(values, py::arg("index") = index, py::arg("name") = name,
                                 py::arg("copy") = false);
    }
    return imports().pandas.DataFrame()(data, py::arg("index") = index,
                                        py::arg("columns") = names, py::arg("copy") = false);
}
}  // namespace

namespace {
// null[i] = 1 for every row of the frame `payload` that holds a null in one
// of the names of `columns` (a list or tuple); false, with nothing decided,
// when a name is not one column of it (repeated names give a frame). A
// missing name is a KeyError listing the missing names, as pandas raises it.
bool mark_null_rows(const py::handle &payload, const py::handle &columns,
                    std::vector<uint8_t> &null) {
    py::object frame_columns = payload.attr("columns");
    // A copy: reading a column may run Python code.
    py::object names = steal(PySequence_List(columns.ptr()));
    py::list missing;
    for (py::handle name : names)
        if (!frame_columns.contains(name)) missing.append(name);
    if (py::len(missing) > 0) {
        raise_text(PyExc_KeyError, missing);  // the list itself, as pandas gives it
    }
    py::ssize_t n = static_cast<py::ssize_t>(py::len(payload));
    null.assign(static_cast<size_t>(n), 0);
    py::handle series_type = zh::imports().pandas.Series();
    for (py::handle name : names) {
        py::object column = payload[name];
        if (!py::isinstance(column, series_type)) return false;
        mark_nulls(column, null.data(), n);
    }
    return true;
}

bool names_list(const py::handle &columns) {
    return PyList_Check(columns.ptr()) || PyTuple_Check(columns.ptr());
}
}  // namespace

std::optional<KeptRows> rows_with_values(const py::handle &payload, const py::handle &columns) {
    require_frame(payload, "payload");
    if (!names_list(columns)) return std::nullopt;
    std::vector<uint8_t> null;
    if (!mark_null_rows(payload, columns, null)) return std::nullopt;
    KeptRows rows;
    rows.rows = static_cast<py::ssize_t>(null.size());
    for (uint8_t b : null) rows.kept += b == 0;
    if (rows.all()) return rows;
    rows.keep = new_flags(rows.rows);
    uint8_t *k = flag_data(rows.keep);
    for (py::ssize_t i = 0; i < rows.rows; ++i) k[i] = !null[static_cast<size_t>(i)];
    return rows;
}

void spread_flags(const KeptRows &rows, const uint8_t *kept_flags, uint8_t dropped, uint8_t *out) {
    const uint8_t *keep = rows.mask();
    py::ssize_t j = 0;
    for (py::ssize_t i = 0; i < rows.rows; ++i) out[i] = !keep || keep[i] ? kept_flags[j++] : dropped;
}

py::object drop_null_rows(const py::handle &payload, const py::handle &columns,
                          const py::handle &kept) {
    require_frame(payload, "payload");
    std::vector<uint8_t> null;
    // Duplicate column names give a frame: leave that case to pandas.
    if (!names_list(columns) || !mark_null_rows(payload, columns, null))
        return payload.attr("dropna")(py::arg("subset") = columns);
    const py::ssize_t n = static_cast<py::ssize_t>(null.size());
    size_t kept_rows = 0;
    for (uint8_t b : null) kept_rows += b == 0;
    if (kept_rows == null.size()) return payload.attr("copy")(py::arg("deep") = false);

    if (kept) {
        if (auto names = kept_names(payload, kept)) {
            py::array_t<bool> keep(n);
            bool *k = keep.mutable_data();
            for (py::ssize_t i = 0; i < n; ++i) k[i] = !null[static_cast<size_t>(i)];
            return masked_columns(payload, *names, keep);
        }
    }
    py::array_t<int64_t> positions(static_cast<py::ssize_t>(kept_rows));
    int64_t *pos = positions.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        if (!null[static_cast<size_t>(i)]) *pos++ = i;
    return payload.attr("take")(positions);
}

namespace {

// Calls visit(result_row, payload_row) for every result row that has a payload
// row with its label. Identity (the same rows in the same order) is reported
// by returning Same without visiting.
enum class Aligned { Same, Visited };

template <typename Visit>
Aligned align_rows(const py::handle &result_index, const py::handle &payload_index, Visit visit) {
    if (result_index.is(payload_index)) return Aligned::Same;
    IntLabels res(result_index), pay(payload_index);
    const py::ssize_t n = res.size, m = pay.size;
    if (res.ok && pay.ok) {
        if (n == m) {
            bool same = true;
            if (res.is_range && pay.is_range) same = n == 0 || (res.start == pay.start && res.step == pay.step);
            else
                for (py::ssize_t i = 0; i < n && same; ++i) same = res.at(i) == pay.at(i);
            if (same) return Aligned::Same;
        }
        bool payload_increasing = true;
        for (py::ssize_t j = 1; j < m && payload_increasing; ++j)
            payload_increasing = pay.at(j - 1) < pay.at(j);
        if (payload_increasing && res.is_range && res.step != 0) {
            // Each payload label finds its result row by arithmetic; labels
            // that increase strictly are unique. The usual labels 0, 1, 2,
            // ... need no division (a payload filtered of its null rows).
            if (res.step == 1) {
                for (py::ssize_t j = 0; j < m; ++j) {
                    const int64_t p = pay.at(j) - res.start;
                    if (p >= 0 && p < n) visit(p, j);
                }
                return Aligned::Visited;
            }
            for (py::ssize_t j = 0; j < m; ++j) {
                int64_t d = pay.at(j) - res.start;
                if (d % res.step != 0) continue;
                int64_t p = d / res.step;
                if (p >= 0 && p < n) visit(p, j);
            }
            return Aligned::Visited;
        }
        bool result_sorted = true;
        for (py::ssize_t i = 1; i < n && result_sorted; ++i) result_sorted = res.at(i - 1) <= res.at(i);
        if (payload_increasing && result_sorted) {
            py::ssize_t j = 0;
            for (py::ssize_t i = 0; i < n; ++i) {
                int64_t label = res.at(i);
                while (j < m && pay.at(j) < label) ++j;
                if (j < m && pay.at(j) == label) visit(i, j);
            }
            return Aligned::Visited;
        }
    } else if (result_index.attr("equals")(payload_index).cast<bool>()) {
        return Aligned::Same;
    }
    // Any other labels: pandas' own lookup (which raises for duplicate payload labels).
    py::handle int64 = zh::imports().numpy.int64();
    py::array indexer = as_array(payload_index.attr("get_indexer")(result_index).attr("astype")(int64));
    if (indexer.ndim() != 1 || indexer.shape(0) != static_cast<py::ssize_t>(py::len(result_index)))
        raise(PyExc_ValueError, "the row labels of the payload and the result could not be matched");
    auto idx = indexer.unchecked<int64_t, 1>();
    const py::ssize_t labels = static_cast<py::ssize_t>(py::len(payload_index));
    for (py::ssize_t i = 0; i < idx.shape(0); ++i)
        if (idx(i) >= 0 && idx(i) < labels) visit(i, idx(i));
    return Aligned::Visited;
}

}  // namespace

py::array new_flags(py::ssize_t n) { return bool_array(n); }

namespace {
// The first labels of an index, for a message: "0, 1, 2, ...".
std::string first_labels(const py::handle &index) {
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(index));
    std::string out;
    for (py::ssize_t k = 0; k < std::min<py::ssize_t>(n, 3); ++k) {
        py::object label = item(index, py::int_(k));
        out += (k ? ", " : "") + message_repr(label);
    }
    return n > 3 ? out + ", ..." : out;
}

// A payload row whose label the result frame lacks contributes nothing; a
// result frame that lacks every label of the checked rows is another
// frame's: KeyError "result_df shares no row label with the payload
// (payload: 0, 1, 2, ...; result_df: 1000, 1001, 1002, ...): ...".
// `matched`: whether any payload row found its result row; `rows`: the
// number of payload rows (none: nothing to match).
void require_some_matched(bool matched, py::ssize_t rows, const py::handle &payload_index,
                          const py::handle &result_index) {
    if (matched || rows == 0) return;
    raise_text(PyExc_KeyError,
               py::str("result_df shares no row label with the payload (payload: " +
                       first_labels(payload_index) + "; result_df: " +
                       first_labels(result_index) +
                       "): the flag of each payload row goes to the result row of the same "
                       "label, so result_df must carry the payload's row labels (build it on "
                       "payload.index)"));
}

void require_flag_count(const py::handle &payload_index, py::ssize_t count) {
    py::ssize_t labels = static_cast<py::ssize_t>(py::len(payload_index));
    if (labels != count)
        raise(PyExc_ValueError, "the payload has " + std::to_string(labels) +
                                    " row labels but " + std::to_string(count) + " checked rows");
}
}  // namespace

void require_shared_labels(const py::handle &payload_index, const py::handle &result_index) {
    const py::ssize_t rows = static_cast<py::ssize_t>(py::len(payload_index));
    if (rows == 0) return;
    const bool shared = truthy(payload_index.attr("isin")(result_index).attr("any")());
    require_some_matched(shared, rows, payload_index, result_index);
}

void replace_flags(const py::handle &result_df, const py::handle &label,
                   const py::handle &payload_index, py::array flags, bool missing_value,
                   const uint8_t *kept, bool as_int64) {
    require_frame(result_df, "result_df");
    if (flags.ndim() != 1 || flags.itemsize() != 1)
        raise(PyExc_ValueError, "flags must be a one-dimensional bool array");
    require_flag_count(payload_index, flags.shape(0));
    py::object result_index = result_df.attr("index");
    py::ssize_t n = static_cast<py::ssize_t>(py::len(result_index));
    const uint8_t *f = flag_data(flags);
    // The aligned copy is made only when the rows differ.
    py::array out;
    uint8_t *o = nullptr;
    bool matched = false;
    auto aligned = align_rows(result_index, payload_index, [&](int64_t i, int64_t j) {
        if (!o) {
            out = bool_array(n);
            o = flag_data(out);
            std::memset(o, missing_value ? 1 : 0, static_cast<size_t>(n));
        }
        o[i] = f[j];
        matched = matched || !kept || kept[j];
    });
    if (aligned == Aligned::Same) return write_flag_column(result_df, label, flags, as_int64);
    require_some_matched(matched, flags.shape(0), payload_index, result_index);
    if (!o) {  // no result row has a payload row
        out = bool_array(n);
        if (n > 0) std::memset(flag_data(out), missing_value ? 1 : 0, static_cast<size_t>(n));
    }
    write_flag_column(result_df, label, out, as_int64);
}

void or_flags(const py::handle &result_df, const py::handle &label,
              const py::handle &payload_index, const uint8_t *flags, py::ssize_t count,
              const uint8_t *kept, bool as_int64) {
    require_frame(result_df, "result_df");
    require_flag_count(payload_index, count);
    py::object previous = result_df[label];
    py::object result_index = result_df.attr("index");
    py::ssize_t n = static_cast<py::ssize_t>(py::len(result_index));
    py::array mask = bool_array(n);
    uint8_t *mk = flag_data(mask);
    if (n > 0) std::memset(mk, 0, static_cast<size_t>(n));  // rows without a payload row
    bool matched = false;
    auto aligned = align_rows(result_index, payload_index, [&](int64_t i, int64_t j) {
        mk[i] = flags[j];
        matched = matched || !kept || kept[j];
    });
    if (aligned == Aligned::Same && n > 0) std::memcpy(mk, flags, static_cast<size_t>(n));
    if (aligned != Aligned::Same) require_some_matched(matched, count, payload_index, result_index);
    size_t flagged = 0;
    for (py::ssize_t i = 0; i < n; ++i) flagged += mk[i];
    if (flagged == 0) return;  // nothing to OR in: the column stays as it is
    // A column of bools or integers takes the 1s where it lies; through the
    // template, an int64 one, and one of other bools or integers is
    // replaced once by its int64 form with the 1s.
    if (set_flag_cells(result_df, label, mk, n, as_int64)) return;
    if (as_int64 && replace_as_int64(result_df, label, mk, n)) return;
    py::array out = as_array(previous.attr("to_numpy")(py::arg("copy") = true));
    if (out.ndim() != 1 || out.shape(0) != n)
        raise(PyExc_ValueError, "the result column must hold one value per result row");
    if (out.dtype().kind() == 'b' && out.strides(0) == 1) {
        auto *o = static_cast<uint8_t *>(out.mutable_data());
        for (py::ssize_t i = 0; i < n; ++i) o[i] |= mk[i];
    } else {
        out[mask] = py::bool_(true);
    }
    result_df[label] = out;
}

}  // namespace zh
