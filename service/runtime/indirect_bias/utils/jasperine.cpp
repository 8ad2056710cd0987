// MappingUtil: maps every majority and minority group of a protected
// attribute onto the values of its co-related attributes among the group's
// rows of a training frame. A categorical co-related attribute is described
// by the shares of its ten most frequent values, a numeric one (int64 or
// float64 column) by the shares of the bins between its natural breaks.
//
// The result entries are {"feature_value": group, "correlations": [{"feature",
// "values": [{"feature_value", "relative_weight"}]}]}, the records the stored
// majority/minority mappings hold. Group rows are selected and bins counted
// natively over the column buffers; every method reaches its siblings through
// the class it was called on.
#include "jasperine_docs.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "online_columns.hpp"
#include "values/dtypes.hpp"
#include "util/natural_breaks.hpp"
#include "values/column_frame.hpp"
#include "values/frames.hpp"
#include "values/group_values.hpp"
#include "values/item_records.hpp"
#include "values/numbers.hpp"
#include "values/series_match.hpp"
#include "values/value_order.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace py = pybind11;

namespace {

py::object int_of(double value) {
    return zh::steal(PyLong_FromDouble(value));  // truncation toward zero
}

// Whether a column holds numbers but is neither int64 nor float64 (int32,
// float32, pandas' nullable Int64 and Float64, numbers held as a category or
// as objects): a categorical attribute to the mapping, whose bins only int64
// and float64 columns get.
bool other_numbers(const py::handle &column) {
    if (!py::isinstance(column, zh::imports().pandas.Series())) return false;
    return zh::column_dtype(column).cast_numbers();
}

// Set while a majority/minority mapping maps its groups: it has told the
// dtypes of its co-related attributes once, before any group.
thread_local int dtypes_told = 0;

// Each co-related attribute of `dataset` whose column holds numbers of
// another dtype than int64 and float64 is mapped as a category (its most
// frequent values): told once per column, with the cast that bins it.
void warn_category_numbers(const py::object &dataset, const py::object &attributes) {
    if (dtypes_told > 0) return;
    py::list seen;
    for (py::handle attribute : attributes) {
        if (seen.contains(attribute)) continue;
        seen.append(attribute);
        py::object column = zh::item(dataset, attribute);
        if (!other_numbers(column)) continue;
        zh::warn_not_binned("co_related_attributes: ", "dataset", attribute, column,
                            "is mapped as a category (its ten most frequent values)");
    }
}

// A column of other numbers as the int64 column (integers without a missing
// value) or float64 column of the same values (floats of another width as
// the numbers they write), for its natural breaks and the rows counted in
// its bins alike; a column of anything but numbers and booleans is refused
// naming it and the cast. The breaks are found among float64 numbers, so
// whole numbers that float64 would merge (from 2**53 on) are refused in
// every dtype, int64 included, where the rows counted in a bin would
// otherwise be read exactly and miss their own bin.
py::object as_64_bit_numbers(const py::object &column, const py::handle &attribute) {
    if (!py::isinstance(column, zh::imports().pandas.Series())) return column;
    zh::require_numbers("dataset", "dataset", attribute, column,
                        "its bins are the natural breaks of numbers");
    zh::require_apart_as_float64(column);
    return zh::as_numbers(zh::written_form(column), true);
}

// ---------------------------------------------------------------------------
// Values of one co-related attribute
// ---------------------------------------------------------------------------

py::list get_formatted_correlation_values(py::object, py::object correlation_values) {
    return zh::item_records(correlation_values, "feature_value", "relative_weight");
}

// A value entry {"feature_value": value, "relative_weight": share}.
py::dict value_entry(const py::handle &value, double share) {
    py::dict entry;
    entry["feature_value"] = value;
    entry["relative_weight"] = py::float_(share);
    return entry;
}

py::list get_bins_mapping(py::object cls, py::object dataset, py::object attribute,
                          py::object bins, py::object bins_count) {
    (void)cls;
    (void)bins;  // the bins always come from the column's own natural breaks
    dataset = zh::frame_of_columns(dataset, "dataset");
    zh::number_arg(bins_count, "bins_count");
    py::list out;
    py::ssize_t rows = py::len(dataset);
    if (zh::rich_compare(py::int_(rows), bins_count, Py_LT)) return out;
    zh::require_frame_columns(dataset, "dataset", py::make_tuple(attribute), "attribute");

    // Numbers of another dtype are binned as the same values in int64 or
    // float64 are.
    py::object column = as_64_bit_numbers(zh::item(dataset, attribute), attribute);
    py::object dtype = column.attr("dtype");
    const bool is_float = zh::is_float64_dtype(dtype);
    const bool is_int = zh::is_int64_dtype(dtype);
    py::object breaks = zh::natural_breaks(column, bins_count);

    // Bins without gaps between the breaks: every row with a value lies in
    // exactly one, and the bounds written are the bounds counted. The shares
    // are of the rows with a value, so that they add up to 1; the rows
    // without one are in no range (ranges are stored as [start, end] pairs).
    zh::SeriesMatch values(column);
    const int64_t counted = static_cast<int64_t>(rows) -
                            static_cast<int64_t>(values.missing().size());
    if (counted <= 0) return out;
    for (const auto &[start, end] : zh::bins_between_breaks(breaks, !is_float)) {
        int64_t count = values.count_between(py::float_(start), py::float_(end));
        double share =
            zh::round_decimal(static_cast<double>(count) / static_cast<double>(counted), 4);
        if (!(share > 0)) continue;
        py::list feature_value;
        if (is_int) {
            feature_value.append(int_of(start));
            feature_value.append(int_of(end));
        } else {
            feature_value.append(py::float_(start));
            feature_value.append(py::float_(end));
        }
        out.append(value_entry(feature_value, share));
    }
    return out;
}

// The shares of a categorical attribute's ten most frequent values (as
// counted by pandas' value_counts, the rows without a value counted as one
// value, None), each rounded to 4 decimals and kept when above 0, as a
// dictionary from value to share.
py::dict category_shares(const py::object &column_given, py::ssize_t rows) {
    // Counted in the plain form (pyarrow-backed, sparse) of the column, and
    // numbers in a nullable extension type as the column holds them (its
    // whole numbers as such, not as its plain form's floats); floats of
    // another width keyed by the numbers they write (float32's 0.1 as 0.1),
    // as the distribution of a group reads them back.
    const py::object given = zh::written_form(column_given);
    const py::object plain = zh::plain_form(given);
    const zh::ColumnDtype read = zh::dtype_reading(given, plain);
    py::object column = read.holder == zh::Holder::Extension ? given : plain;
    // Dates and times are keyed by the texts of their reading as keys (a
    // midnight as its date, "2024-01-02"; any other time as its wall time,
    // "2024-01-02 10:30:00"), which a mapping saved as JSON keeps and the
    // distribution of a group reads back as the dates they spell, whatever
    // form the rows then come in.
    if (read.dates()) column = zh::online::keyed_date_texts(plain);
    py::object counts = column.attr("value_counts")();
    // The converting constructor raises numpy's own error (ensure() would drop it).
    py::array_t<int64_t> numbers(counts.attr("to_numpy")());
    if (numbers.ndim() != 1) zh::raise(PyExc_ValueError, "value counts must be one-dimensional");
    const py::ssize_t distinct = numbers.shape(0);
    // The rows without a value (None, NaN, NA alike) come last, as one value.
    const int64_t missing = static_cast<int64_t>(zh::SeriesMatch(column).missing().size());
    std::vector<double> shares(static_cast<size_t>(distinct) + (missing > 0 ? 1 : 0));
    auto view = numbers.unchecked<1>();
    for (py::ssize_t k = 0; k < distinct; ++k)
        shares[k] = static_cast<double>(view(k)) / static_cast<double>(rows);
    if (missing > 0)
        shares.back() = static_cast<double>(missing) / static_cast<double>(rows);
    // The values as iterating the counts' index yields them (Python scalars
    // for numpy-backed indexes); the missing values, counted apart, as None.
    py::list keys = py::list(counts.attr("index"));
    if (static_cast<py::ssize_t>(keys.size()) != distinct)
        zh::raise(PyExc_ValueError, "value counts without their values");
    // A nullable column's values come as numpy scalars: stored as the
    // Python values they are (a mapping is written as JSON).
    py::handle numpy_scalar = zh::imports().numpy.generic();
    for (size_t k = 0; k < keys.size(); ++k)
        if (py::isinstance(keys[k], numpy_scalar)) keys[k] = keys[k].attr("item")();
    auto key_of = [&](size_t k) -> py::object {
        return k < static_cast<size_t>(distinct) ? py::object(keys[k]) : py::object(py::none());
    };
    // Descending by share; equal shares in a fixed order of their values (the
    // counting's own order of ties follows its hash table), as the batch side
    // orders them.
    std::vector<size_t> order(shares.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (shares[a] != shares[b]) return shares[a] > shares[b];
        return zh::value_before(key_of(a), key_of(b));
    });
    if (order.size() > 10) order.resize(10);

    py::dict out;
    for (size_t k : order) {
        double rounded = zh::round_decimal(shares[k], 4);
        if (!(rounded > 0)) continue;
        out[key_of(k)] = py::float_(rounded);
    }
    return out;
}

py::list get_mapping_for_co_related_attributes(py::object cls, py::object dataset,
                                               py::object co_related_attributes,
                                               py::object numerical_bins_map) {
    dataset = zh::frame_of_columns(dataset, "dataset");
    // A frame without rows maps every attribute to no values, reading none.
    if (py::len(dataset) > 0) {
        zh::require_frame_columns(dataset, "dataset", co_related_attributes,
                                  "co_related_attributes");
        warn_category_numbers(dataset, co_related_attributes);
    }
    py::list out;
    for (py::handle attribute : co_related_attributes) {
        py::object values = py::list();
        py::ssize_t rows = py::len(dataset);
        if (rows > 0) {
            py::object column = zh::item(dataset, attribute);
            if (zh::is_int64_or_float64_dtype(column.attr("dtype"))) {
                py::object bins = py::none();
                if (!numerical_bins_map.is_none()) {
                    if (zh::contains(numerical_bins_map, attribute))
                        bins = zh::item(numerical_bins_map, attribute);
                }
                values = cls.attr("get_bins_mapping")(dataset, attribute, py::arg("bins") = bins);
            } else {
                values =
                    cls.attr("get_formatted_correlation_values")(zh::online::hashing_values(
                    "dataset", attribute, column, "its values cannot be keyed by their shares",
                    [&] { return category_shares(column, rows); }));
            }
        }
        py::dict entry;
        entry["feature"] = attribute;
        entry["values"] = values;
        out.append(entry);
    }
    return out;
}

py::dict get_numerical_bins(py::object, py::object dataset, py::object co_related_attributes,
                            py::object bins_count) {
    dataset = zh::frame_of_columns(dataset, "dataset");
    zh::require_frame_columns(dataset, "dataset", co_related_attributes, "co_related_attributes");
    zh::number_arg(bins_count, "bins_count");
    py::dict out;
    for (py::handle attribute : co_related_attributes) {
        py::object column = zh::item(dataset, attribute);
        zh::require_one_value_a_row(column, column.attr("dtype"));
        if (other_numbers(column))
            zh::warn_not_binned("co_related_attributes: ", "dataset", attribute, column,
                                "gets no bins");
        if (!zh::is_int64_or_float64_dtype(column.attr("dtype"))) continue;
        if (py::isinstance(column, zh::imports().pandas.Series()))
            zh::require_apart_as_float64(column);  // the breaks are float64 numbers
        py::object breaks = zh::natural_breaks(column, bins_count);
        py::ssize_t n = py::len(breaks);
        py::list bins;
        for (py::ssize_t i = 0; i + 1 < n; ++i) {
            py::list bin;
            py::object lower = zh::steal(PyNumber_Float(zh::item(breaks, static_cast<long>(i)).ptr()));
            bin.append(py::float_(PyFloat_AS_DOUBLE(lower.ptr()) + 1));
            bin.append(zh::item(breaks, static_cast<long>(i + 1)));
            bins.append(bin);
        }
        out[attribute] = bins;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Majority/minority mapping
// ---------------------------------------------------------------------------

py::dict get_correlated_maj_min(py::object, py::object maj_min_value, py::object correlations) {
    py::dict entry;
    entry["feature_value"] = maj_min_value;
    entry["correlations"] = correlations;
    return entry;
}

// The rows of `working` whose protected attribute equals the group
// (categorical) or lies in the closed range [group[0], group[1]] (numerical).
py::object group_rows(const py::object &working, const py::object &protected_attribute,
                      const py::handle &group, bool numerical) {
    py::handle series_type = zh::imports().pandas.Series();
    py::object column = zh::item(working, protected_attribute);
    if (!py::isinstance(column, series_type)) {
        // A repeated column name: pandas' own frame-wide comparison.
        py::object mask;
        if (numerical) {
            py::object ge = column.attr("__ge__")(zh::item(group, 0L));
            py::object le = column.attr("__le__")(zh::item(group, 1L));
            mask = ge.attr("__and__")(le);
        } else {
            mask = column.attr("__eq__")(group);  // pandas' own frame-wide comparison
        }
        return zh::item(working, mask);
    }
    // A range selects from a column of other numbers (numbers held as a
    // category or as objects included) as from the float64 column of the
    // same values; a column of anything else is refused naming it. Floats of
    // another width are read as the numbers they write, by a range and a
    // single group alike.
    if (numerical)
        zh::require_numbers("dataset", "dataset", protected_attribute, column,
                            "a range selects numbers");
    const py::object written = zh::written_form(column);
    zh::SeriesMatch values(numerical ? zh::as_numbers(written, false) : written);
    zh::Positions rows;
    if (numerical) {
        py::object low = zh::item(group, 0L);
        py::object high = zh::item(group, 1L);
        rows = values.between(low, high);
    } else {
        // The group as the column holds it, read as the distribution of a
        // group reads it: the text "1" of the group 1 in a text column, true
        // for "True" in a bool one, the number 1 for "1" in a number column.
        rows = values.equal(
            zh::normalised_group(zh::group_dtype(column), group, zh::TextGroups::TryParse));
    }
    return working.attr("take")(zh::positions_array(rows));
}

// Each group of a numerical attribute's majority or minority list (a list
// or tuple of them) is a range [low, high], checked before any group is
// mapped. Two plain bounds in place of the list of ranges are told how to
// write the one range they mean.
void require_range_groups(const py::object &groups, const char *side) {
    if (!PyList_Check(groups.ptr()) && !PyTuple_Check(groups.ptr())) return;
    const Py_ssize_t n = py::len(groups);
    std::string hint;
    if (n == 2) {
        py::object low = zh::item(groups, 0L), high = zh::item(groups, 1L);
        if (PyNumber_Check(low.ptr()) && PyNumber_Check(high.ptr()))
            hint = py::str(" (for the one range from {} to {}, pass [[{}, {}]])")
                       .format(zh::message_str(low), zh::message_str(high), zh::message_str(low), zh::message_str(high))
                       .cast<std::string>();
    }
    for (Py_ssize_t i = 0; i < n; ++i)
        zh::require_range(zh::item(groups, static_cast<long>(i)), side,
                          py::str("item {}").format(i), hint);
}

// When no group found a value of its co-related attributes, a dataset
// without rows or a protected attribute without any value is the likely
// reason: the mapping, which stores nothing then, is taken as it is and the
// reason told.
void warn_unmapped_rows(const py::object &working, const py::object &protected_attribute,
                        const py::list (&sides)[2]) {
    if (py::len(sides[0]) + py::len(sides[1]) == 0) return;
    for (const py::list &side : sides)
        if (zh::mapping_has_values(side)) return;
    const py::ssize_t rows = py::len(working);
    if (rows == 0) {
        zh::warn("dataset has no rows: every majority and minority group of {} is mapped to "
                 "empty value lists",
                 zh::message_repr(protected_attribute));
        return;
    }
    py::object column = zh::item(working, protected_attribute);
    if (!py::isinstance(column, zh::imports().pandas.Series())) return;
    if (static_cast<py::ssize_t>(zh::SeriesMatch(column).missing().size()) == rows)
        zh::warn("{}, and every group is mapped to empty value lists",
                 zh::no_group_rows(py::str("protected_attribute {}").format(zh::message_repr(protected_attribute)),
                                   rows, "dataset"));
}

// The co-related attributes of a mapping: a list of column names (the
// working frame is the protected attribute's column followed by theirs),
// each once and without the protected attribute, since a name twice in the
// working frame reads two columns where one attribute's values are meant.
void require_co_related_attributes(const py::object &co_related_attributes,
                                   const py::object &protected_attribute) {
    if (!PyList_Check(co_related_attributes.ptr())) {
        std::string got = zh::type_name(co_related_attributes);
        if (PyUnicode_Check(co_related_attributes.ptr()))
            got += " " + zh::message_repr(co_related_attributes) + " (for one attribute, pass [" +
                   zh::message_repr(co_related_attributes) + "])";
        else if (PyTuple_Check(co_related_attributes.ptr()))
            got += " (pass list(...) of it)";
        zh::raise(PyExc_TypeError, zh::column_list_rule("co_related_attributes") +
                                       ", as CoRelationsUtil.get_co_related_attributes_list gives; got " + got);
    }
    zh::require_each_column_once(co_related_attributes, "co_related_attributes");
    if (zh::contains(co_related_attributes, protected_attribute))
        zh::raise(PyExc_ValueError,
                  "co_related_attributes names the protected attribute " +
                      zh::message_repr(protected_attribute) +
                      ", whose groups are mapped: leave it out of the co-related attributes");
}

py::tuple map_groups(const py::object &cls, const py::object &dataset,
                     const py::object &protected_attribute,
                     const py::object &co_related_attributes, const py::object &majority,
                     const py::object &minority, bool numerical) {
    require_co_related_attributes(co_related_attributes, protected_attribute);
    if (numerical) {
        require_range_groups(majority, "majority");
        require_range_groups(minority, "minority");
    }
    py::object frame = zh::frame_of_columns(dataset, "dataset");
    zh::require_frame_columns(frame, "dataset", py::make_tuple(protected_attribute),
                              "protected_attribute");
    zh::require_frame_columns(frame, "dataset", co_related_attributes, "co_related_attributes");
    py::list columns;
    columns.append(protected_attribute);
    py::object working =
        zh::item(frame, zh::steal(PyNumber_Add(columns.ptr(), co_related_attributes.ptr())));

    if (py::len(frame) > 0) warn_category_numbers(frame, co_related_attributes);
    struct Told {
        Told() { ++dtypes_told; }
        ~Told() { --dtypes_told; }
    } told;  // the groups' mappings do not tell it again
    py::object mapping = cls.attr("get_mapping_for_co_related_attributes");
    py::object entry_of = cls.attr("get_correlated_maj_min");
    py::list sides[2];
    const py::object *groups[2] = {&majority, &minority};
    const char *names[2] = {"majority", "minority"};
    for (int side = 0; side < 2; ++side)
        for (py::handle group : *groups[side]) {
            if (numerical) {
                zh::require_range(group, names[side], py::str("a range group"));
                // Taken, as the range selects: no row lies in it.
                if (zh::reversed_range(group))
                    zh::online::warn_reversed_range(names[side], group, protected_attribute,
                                                    "its co-related values are empty");
            }
            py::object rows = group_rows(working, protected_attribute, group, numerical);
            py::object correlations = mapping(rows, co_related_attributes);
            sides[side].append(entry_of(group, correlations));
        }
    if (py::len(co_related_attributes) > 0) warn_unmapped_rows(working, protected_attribute, sides);
    return py::make_tuple(sides[0], sides[1]);
}

py::tuple get_indirect_majority_minority_for_categorical_attr(
    py::object cls, py::object dataset, py::object protected_attribute,
    py::object co_related_attributes, py::object majority, py::object minority) {
    return map_groups(cls, dataset, protected_attribute, co_related_attributes, majority,
                      minority, false);
}

py::tuple get_indirect_majority_minority_for_numerical_attr(
    py::object cls, py::object dataset, py::object protected_attribute,
    py::object co_related_attributes, py::object majority, py::object minority) {
    return map_groups(cls, dataset, protected_attribute, co_related_attributes, majority,
                      minority, true);
}

}  // namespace

PYBIND11_MODULE(jasperine, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    zh::imports().jenkspy();
    zh::imports().numpy();
    zh::imports().garrowby();
    zh::imports().wendrake();

    zh::ClassBuilder c(m, "MappingUtil", py::tuple(), docs::kMappingUtil);
    c.def_classmethod("get_indirect_majority_minority_for_categorical_attr",
                      &get_indirect_majority_minority_for_categorical_attr, py::arg("cls"),
                      py::arg("dataset"), py::arg("protected_attribute"),
                      py::arg("co_related_attributes"), py::arg("majority"),
                      py::arg("minority"), docs::kGetIndirectMajorityMinorityForCategoricalAttr);
    c.def_classmethod("get_mapping_for_co_related_attributes",
                      &get_mapping_for_co_related_attributes, py::arg("cls"),
                      py::arg("dataset"), py::arg("co_related_attributes"),
                      py::arg("numerical_bins_map") = py::none(),
                      docs::kGetMappingForCoRelatedAttributes);
    c.def_classmethod("get_bins_mapping", &get_bins_mapping, py::arg("cls"), py::arg("dataset"),
                      py::arg("attribute"), py::arg("bins") = py::none(),
                      py::arg("bins_count") = 4, docs::kGetBinsMapping);
    c.def_classmethod("get_indirect_majority_minority_for_numerical_attr",
                      &get_indirect_majority_minority_for_numerical_attr, py::arg("cls"),
                      py::arg("dataset"), py::arg("protected_attribute"),
                      py::arg("co_related_attributes"), py::arg("majority"),
                      py::arg("minority"), docs::kGetIndirectMajorityMinorityForNumericalAttr);
    c.def_classmethod("get_numerical_bins", &get_numerical_bins, py::arg("cls"),
                      py::arg("dataset"), py::arg("co_related_attributes"),
                      py::arg("bins_count") = 10, docs::kGetNumericalBins);
    c.def_classmethod("get_formatted_correlation_values", &get_formatted_correlation_values,
                      py::arg("cls"), py::arg("correlation_values"),
                      docs::kGetFormattedCorrelationValues);
    c.def_classmethod("get_correlated_maj_min", &get_correlated_maj_min, py::arg("cls"),
                      py::arg("maj_min_value"), py::arg("correlations"),
                      docs::kGetCorrelatedMajMin);
    c.finish();
}
