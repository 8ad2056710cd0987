// IndirectBiasUtil: the online indirect-bias utility. A stateless namespace of
// class methods over the caller's fairness records (dictionaries it reads and
// partly updates in place) and pandas frames of evaluated rows:
//
// - which features are protected attributes, and whether their stored
//   correlation information must be computed again or can be used;
// - checks of that stored information (correlated attributes and the
//   majority/minority mappings);
// - whether a protected attribute's perturbation is skipped;
// - the distribution of the co-related attributes' values over one majority
//   or minority group, by favourable and unfavourable label;
// - number and range helpers.
//
// Every method reaches its siblings through the class it was called on, so a
// derived class that replaces one changes what the others call. The row
// counting of the distribution runs natively over the frame's column buffers.
#include "garrowby_docs.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "checks/payload_warnings.hpp"
#include "online_columns.hpp"
#include "values/dtypes.hpp"
#include "util/natural_breaks.hpp"
#include "values/column_frame.hpp"
#include "values/frames.hpp"
#include "values/group_values.hpp"
#include "values/numbers.hpp"
#include "values/series_match.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kClass = "IndirectBiasUtil";

// ---------------------------------------------------------------------------
// Python semantics in small pieces
// ---------------------------------------------------------------------------

// container.get(key): None for an absent key, AttributeError for a value
// without key lookup.
py::object get(const py::handle &container, const char *key) {
    return container.attr("get")(key);
}

py::object as_bool(bool value) { return py::bool_(value); }

// The object that `cls.<name>` resolves to along the class's MRO is the one
// this module defined: used to run the native form of a sibling when the
// caller's class has not replaced it.
bool resolves_to(const py::object &cls, const char *name, const py::handle &own) {
    py::object mro = py::getattr(cls, "__mro__", py::none());
    if (mro.is_none()) return false;
    for (py::handle klass : mro) {
        py::object dict = klass.attr("__dict__");
        if (zh::contains(dict, py::str(name))) return zh::item(dict, name).ptr() == own.ptr();
    }
    return false;
}

// The classmethod object of the class as created, kept with the module's own
// objects at import under its name.
constexpr const char *kRecordMethod = "get_attr_value_disribution";

// ---------------------------------------------------------------------------
// Protected attributes and the recompute decision
// ---------------------------------------------------------------------------

py::list get_protected_attributes(py::object, py::object fairness_config,
                                  py::object subscription) {
    py::list result;
    py::object features = zh::item(fairness_config, "features");
    py::object fields = zh::item(
        zh::item(zh::item(zh::item(subscription, "entity"), "asset_properties"),
                 "output_data_schema"),
        "fields");
    for (py::handle entry : features) {
        py::object name = zh::item(entry, "feature");
        // Only the first field of the feature's name decides.
        for (py::handle field : fields) {
            if (!zh::compare_truth(zh::item(field, "name"), name, Py_EQ)) continue;
            if (zh::contains(field, py::str("metadata"))) {
                // A field whose metadata is null has no metadata.
                py::object metadata = zh::item(field, "metadata");
                if (!metadata.is_none() && zh::contains(metadata, py::str("modeling_role")) &&
                    zh::compare_truth(zh::item(metadata, "modeling_role"),
                                      py::str("meta-field"), Py_EQ))
                    result.append(name);
            }
            break;
        }
    }
    return result;
}

py::object get_feature_details(py::object, py::object attribute, py::object features) {
    for (py::handle entry : features)
        if (zh::compare_truth(zh::item(entry, "feature"), attribute, Py_EQ))
            return py::reinterpret_borrow<py::object>(entry);
    return py::none();
}

bool is_empty_or_none(const py::handle &value) {
    return value.is_none() || py::len(value) == 0;
}

py::object is_protected_attr_config_modified(py::object cls, py::object existing_config,
                                             py::object new_config,
                                             py::object protected_attributes) {
    py::str key("protected_attributes");
    if (is_empty_or_none(protected_attributes)) {
        if (zh::contains(existing_config, key))
            zh::check(PyObject_DelItem(existing_config.ptr(), key.ptr()));
        return as_bool(false);
    }
    if (!zh::contains(existing_config, key)) return as_bool(true);
    py::object existing = zh::item(existing_config, key);
    if (py::len(existing) != py::len(protected_attributes)) return as_bool(true);
    // Order does not count; duplicates count through the lengths above.
    py::object existing_set = zh::steal(PySet_New(existing.ptr()));
    py::object new_set = zh::steal(PySet_New(protected_attributes.ptr()));
    if (!zh::compare_truth(existing_set, new_set, Py_EQ)) return as_bool(true);

    py::object find = cls.attr("get_feature_details");
    for (py::handle attribute : protected_attributes) {
        py::object old_entry = find(attribute, zh::item(existing_config, "features"));
        py::object new_entry = find(attribute, zh::item(new_config, "features"));
        for (const char *side : {"majority", "minority"}) {
            py::object new_groups = zh::item(new_entry, side);
            if (!zh::compare_truth(new_groups, zh::item(old_entry, side), Py_EQ))
                return as_bool(true);
        }
        // The groups are unchanged: the stored information (and any other
        // key the new entry lacks) survives the update.
        for (py::handle k : old_entry)
            if (!zh::contains(new_entry, k)) {
                py::object value = zh::item(old_entry, k);
                zh::check(PyObject_SetItem(new_entry.ptr(), k.ptr(), value.ptr()));
            }
    }
    return as_bool(false);
}

py::object is_protected_attribute(py::object, py::object fairness_configuration,
                                  py::object fairness_attribute) {
    py::object parameters = zh::item(fairness_configuration, "parameters");
    if (!zh::contains(parameters, py::str("protected_attributes"))) return as_bool(false);
    return as_bool(zh::contains(zh::item(parameters, "protected_attributes"), fairness_attribute));
}

py::object co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                       py::object fairness_attribute,
                                       py::object feature_details) {
    if (!zh::truthy(feature_details))
        feature_details = cls.attr("get_feature_details")(
            fairness_attribute,
            zh::item(zh::item(fairness_configuration, "parameters"), "features"));
    if (feature_details.is_none() ||
        !zh::contains(feature_details, py::str("correlated_attributes")))
        return as_bool(false);
    return as_bool(py::len(zh::item(feature_details, "correlated_attributes")) > 0);
}

py::object skip_perturbation(py::object cls, py::object fairness_configuration,
                             py::object fairness_attribute, py::object feature_details) {
    if (!zh::truthy(cls.attr("is_protected_attribute")(fairness_configuration, fairness_attribute)))
        return as_bool(false);
    py::object exist = cls.attr("co_related_attributes_exist")(
        fairness_configuration, fairness_attribute, py::arg("feature_details") = feature_details);
    return as_bool(!zh::truthy(exist));
}

py::object process_indirect_bias(py::object cls, py::object fairness_config,
                                 py::object subscription) {
    py::object parameters = zh::item(fairness_config, "parameters");
    if (zh::contains(parameters, py::str("process_indirect_bias"))) {
        py::str text(zh::item(parameters, "process_indirect_bias"));
        if (zh::compare_truth(text.attr("lower")(), py::str("true"), Py_EQ)) return as_bool(true);
    }
    py::object protected_attributes =
        cls.attr("get_protected_attributes")(parameters, subscription);
    if (is_empty_or_none(protected_attributes)) return as_bool(false);
    parameters[py::str("protected_attributes")] = protected_attributes;
    for (py::handle attribute : protected_attributes) {
        py::object entry =
            cls.attr("get_feature_details")(attribute, zh::item(parameters, "features"));
        py::object flag = py::bool_(true);
        py::str flag_key("is_protected_attribute");
        zh::check(PyObject_SetItem(entry.ptr(), flag_key.ptr(), flag.ptr()));
        // The first attribute without valid stored information decides; the
        // entries after it are not marked.
        if (!zh::truthy(cls.attr("does_correlation_information_exist")(entry)))
            return as_bool(true);
    }
    return as_bool(false);
}

// ---------------------------------------------------------------------------
// Stored correlation information
// ---------------------------------------------------------------------------

py::object does_correlation_information_exist(py::object cls, py::object attribute_details) {
    py::object correlated = get(attribute_details, "correlated_attributes");
    if (!zh::truthy(cls.attr("validate_correlated_attributes")(correlated))) return as_bool(false);
    // Without co-related attributes there is nothing to map.
    if (py::len(correlated) == 0) return as_bool(true);
    py::object validate = cls.attr("validate_maj_min_mapping");
    if (!zh::truthy(validate(get(attribute_details, "correlated_majority"),
                        get(attribute_details, "majority"), correlated)))
        return as_bool(false);
    return as_bool(zh::truthy(validate(get(attribute_details, "correlated_minority"),
                                  get(attribute_details, "minority"), correlated)));
}

py::object validate_correlated_attributes(py::object, py::object correlated_attributes) {
    if (correlated_attributes.is_none()) return as_bool(false);
    py::str key("correlation_value");
    for (py::handle record : correlated_attributes) {
        // Exactly a dict: derived mapping types are not stored records.
        if (!PyDict_CheckExact(record.ptr())) return as_bool(false);
        PyObject *value = PyDict_GetItemWithError(record.ptr(), key.ptr());
        if (!value) zh::raise_if_pending();
        if (!value || value == Py_None) return as_bool(false);
    }
    return as_bool(true);
}

py::object validate_maj_min_mapping(py::object cls, py::object correlated_maj_min,
                                    py::object maj_min, py::object correlated_attributes) {
    if (correlated_maj_min.is_none()) return as_bool(false);
    if (py::len(correlated_maj_min) != py::len(maj_min)) return as_bool(false);
    py::object lookup = cls.attr("get_correlations_for_maj_min_group");
    for (py::handle group : maj_min) {
        py::object correlations = lookup(correlated_maj_min, group);
        if (correlations.is_none()) return as_bool(false);
        py::ssize_t wanted = py::len(correlated_attributes);
        if (py::len(correlations) != wanted) return as_bool(false);
        // Every co-related attribute must be named by some attribute entry;
        // the entries' order is free.
        py::ssize_t matched = 0;
        for (py::handle record : correlated_attributes) {
            py::object name = get(record, "feature");
            for (py::handle entry : correlations)
                if (zh::compare_truth(get(entry, "feature"), name, Py_EQ)) {
                    ++matched;
                    break;
                }
        }
        if (matched != wanted) return as_bool(false);
    }
    return as_bool(true);
}

py::object get_correlations_for_maj_min_group(py::object, py::object correlated_maj_min,
                                              py::object maj_min_group) {
    if (correlated_maj_min.is_none()) return py::none();
    for (py::handle entry : correlated_maj_min)
        if (zh::compare_truth(maj_min_group, get(entry, "feature_value"), Py_EQ))
            return get(entry, "correlations");
    return py::none();
}

// ---------------------------------------------------------------------------
// Number and range helpers
// ---------------------------------------------------------------------------

py::object get_formatted_range(py::object, py::object range) {
    py::object first = zh::item(range, 0L);
    py::object second = zh::item(range, 1L);
    return py::str("{0}-{1}").format(zh::data_str(first, "range: the bound"), zh::data_str(second, "range: the bound"));
}

py::object get_numeric_value(py::object, py::object value) {
    // A numpy float16 or float32 is the number its own shortest text spells
    // (float32's 0.1 is 0.1), as the columns of such floats are read.
    if (zh::is_instance(value, zh::imports().numpy.floating()) &&
        value.attr("itemsize").cast<int>() < 8)
        value = py::str(value);
    py::object number = zh::steal(PyNumber_Float(value.ptr()));  // float(value)
    double d = PyFloat_AS_DOUBLE(number.ptr());
    if (std::isfinite(d) && std::floor(d) == d) return zh::steal(PyLong_FromDouble(d));
    return number;
}

// The pieces of a range text between its separators. A "-" separates two
// bounds when it follows the end of a bound; one at the start of a bound (its
// sign) or after an exponent's "e" belongs to the number, so "-5-3",
// "1e-05-1" and "-2.5--1.25" read back as the ranges they were written from.
py::list range_pieces(const py::str &text) {
    py::list pieces;
    const std::string s(zh::utf8(text));  // refuses lone surrogates
    std::string piece;
    char previous = 0;  // the last character of the piece that is not a blank
    for (char ch : s) {
        bool separator = ch == '-' && previous != 0 && previous != '-' && previous != '+' &&
                         previous != 'e' && previous != 'E';
        if (separator) {
            pieces.append(py::str(piece));
            piece.clear();
            previous = 0;
            continue;
        }
        piece.push_back(ch);
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v')
            previous = ch;
    }
    pieces.append(py::str(piece));
    return pieces;
}

py::object get_numerical_range(py::object cls, py::object range_str) {
    py::list pieces = range_pieces(zh::data_str(range_str, "range_str"));
    py::object convert = cls.attr("get_numeric_value");
    py::object start = convert(zh::item(pieces, 0L).attr("strip")());
    py::object end = convert(zh::item(pieces, 1L).attr("strip")());
    py::list out;
    out.append(start);
    out.append(end);
    return out;
}

py::object get_num_of_zeros_after_decimal(py::object, py::object value) {
    py::handle np_floor = zh::imports().numpy.floor();
    py::handle np_abs = zh::imports().numpy.abs();
    py::handle np_log10 = zh::imports().numpy.log10();
    py::object absolute = zh::steal(PyNumber_Absolute(value.ptr()));
    py::object fraction = zh::steal(PyNumber_Remainder(absolute.ptr(), py::int_(1).ptr()));
    if (zh::compare_truth(fraction, py::int_(0), Py_EQ)) return py::int_(0);
    // The numpy steps in double precision; int() refuses NaN and infinity.
    py::object zeros = np_floor(np_abs(np_log10(fraction)));
    return zh::steal(PyNumber_Long(zeros.ptr()));
}

// ---------------------------------------------------------------------------
// Distribution of a group
// ---------------------------------------------------------------------------

py::dict distribution_record(const py::handle &attr_value, int64_t count,
                             const py::handle &label, const py::handle &is_favourable,
                             const py::handle &total_rows_percent) {
    py::dict record;
    record["correlated_feature_value"] = attr_value;
    record["count"] = py::int_(count);
    record["label"] = label;
    record["total_rows_percent"] = total_rows_percent;
    record["is_favourable"] = is_favourable;
    return record;
}

// The rows of `labels` (among `rows`) that match one label: a label that is
// exactly a list is a closed range, any other label is matched by equality.
int64_t count_label(const zh::SeriesMatch &labels, const py::handle &label,
                    const zh::Positions *rows) {
    if (PyList_CheckExact(label.ptr())) {
        py::object low = zh::item(label, 0L);
        py::object high = zh::item(label, 1L);
        return labels.count_between(low, high, rows);
    }
    return labels.count_equal(label, rows);
}

py::object get_attr_value_disribution(py::object, py::object df, py::object attr_value,
                                      py::object label, py::object label_column,
                                      py::object is_favourable,
                                      py::object total_rows_percent) {
    // Copied into the record as given; a text is most likely a mistake.
    zh::flag_copied(is_favourable, "is_favourable");
    zh::require_frame_columns(df, "df", py::make_tuple(label_column), "label_column");
    zh::SeriesMatch labels(zh::as_numbers(zh::written_form(zh::item(df, label_column)), false));
    int64_t count = count_label(labels, label, nullptr);
    if (count == 0) return py::none();
    return distribution_record(attr_value, count, label, is_favourable, total_rows_percent);
}

// The bins of a numeric attribute from its natural breaks (at most four),
// laid out without gaps, so that every value of the column lies in exactly
// one bin: integer bounds for an int64 column, the exact bounds otherwise.
py::list natural_bins(const py::object &column, bool is_int) {
    py::object breaks = zh::natural_breaks(column, py::int_(4));
    py::list bins;
    for (const auto &[start, end] : zh::bins_between_breaks(breaks, is_int)) {
        py::list bin;
        if (is_int) {
            bin.append(zh::steal(PyLong_FromDouble(start)));
            bin.append(zh::steal(PyLong_FromDouble(end)));
        } else {
            bin.append(py::float_(start));
            bin.append(py::float_(end));
        }
        bins.append(bin);
    }
    return bins;
}

// Whether a value stands for a missing one (None, NaN, pandas' NA or NaT).
bool is_missing_value(const py::handle &value) { return zh::is_null_object(value.ptr()); }

py::list get_distinct_attribute_values(py::object cls, py::object df, py::object attribute) {
    (void)cls;
    zh::require_frame_columns(df, "df", py::make_tuple(attribute), "attribute");
    py::object given = zh::item(df, attribute);
    py::object column = zh::plain_form(given);
    const zh::ColumnDtype read = zh::dtype_reading(given, column);
    py::list out;
    auto add = [&](const py::handle &value) {
        py::dict entry;
        entry["feature_value"] = value;
        out.append(entry);
    };
    if (read.cast_numbers() && py::len(df) >= 5 &&
        py::isinstance(column, zh::imports().pandas.Series()))
        zh::warn_not_binned("", "df", attribute, given, "gives its distinct values");
    if (read.plain_numbers() && py::len(df) >= 5) {
        // The breaks are float64 numbers: whole numbers that float64 would
        // merge are refused, as the mapping's bins refuse them.
        zh::require_apart_as_float64(given);
        for (py::handle bin : natural_bins(column, read.held == zh::Held::Int64)) add(bin);
        // The rows without a value are a value of their own.
        if (!zh::SeriesMatch(column).missing().empty()) add(py::none());
        return out;
    }
    // Distinct values in order of first appearance; every kind of missing
    // value (None, NaN) is one value, None, at the place of the first. Those
    // of numbers in a nullable extension type as the column holds them (its
    // whole numbers as such, not as its plain form's floats), floats of
    // another width as the numbers they write (float32's 0.1 as 0.1), as the
    // rows of each value are then read.
    bool missing_seen = false;
    py::object distinct_of = read.holder == zh::Holder::Extension ? given : column;
    if (zh::floats_written_anew(given)) distinct_of = zh::written_form(given);
    // Values without a hash (dicts, lists, sets) have no distinct values
    // pandas can find: refused naming the column and the cast to text.
    py::object unique = zh::online::hashing_values(
        "df", attribute, column, "its distinct values cannot be told",
        [&] { return distinct_of.attr("unique")(); });
    for (py::handle value : unique) {
        if (is_missing_value(value)) {
            if (missing_seen) continue;
            missing_seen = true;
            add(py::none());
            continue;
        }
        add(value);
    }
    return out;
}

// Counts of the rows of one value that match each label. The label column is
// read at the first count. A label that compares natively is matched once
// over all of the group's rows and its flags are reused for every value;
// any other label is left to pandas on the value's own rows, as a selection
// of those rows would compare it.
class LabelCounter {
public:
    LabelCounter(const py::object &data, const py::object &label_column,
                 const zh::Positions &group_rows)
        : data_(data), label_column_(label_column), group_rows_(group_rows) {}

    // side 0: favourable labels, 1: unfavourable; j: the label's place in
    // its list; local: the value's rows as places among the group's rows.
    template <typename FrameRows>
    int64_t count(int side, size_t j, const py::handle &label,
                  const std::vector<uint32_t> &local, FrameRows &&frame_rows) {
        if (!labels_)
            labels_.emplace(zh::as_numbers(zh::written_form(zh::item(data_, label_column_)), false));
        std::vector<Cached> &cache = cache_[side];
        if (cache.size() <= j) cache.resize(j + 1);
        Cached &c = cache[j];
        if (c.label.ptr() != label.ptr()) {
            c.label = py::reinterpret_borrow<py::object>(label);
            if (PyList_CheckExact(label.ptr())) {
                c.is_range = true;
                c.low = zh::item(label, 0L);
                c.high = zh::item(label, 1L);
                c.native = labels_->native_between_flags(c.low, c.high, &group_rows_, c.flags);
            } else {
                c.is_range = false;
                c.native = labels_->native_equal_flags(label, &group_rows_, c.flags);
            }
        }
        if (c.native) {
            int64_t n = 0;
            for (uint32_t k : local) n += c.flags[k];
            return n;
        }
        const zh::Positions &rows = frame_rows();
        return c.is_range ? labels_->count_between(c.low, c.high, &rows)
                          : labels_->count_equal(label, &rows);
    }

private:
    struct Cached {
        py::object label, low, high;
        bool is_range = false;
        bool native = false;
        std::vector<uint8_t> flags;
    };
    py::object data_, label_column_;
    const zh::Positions &group_rows_;
    std::optional<zh::SeriesMatch> labels_;
    std::vector<Cached> cache_[2];
};

// The group's correlations in the stored mapping. The mapping step writes
// each group as the caller gave it ("True" for a bool attribute, 1 for a text
// one) and selects its rows as the column holds it: an entry that the plain
// lookup does not find is matched as that step read it.
py::object group_correlations(const py::object &cls, const py::object &mapping,
                              const py::object &dtype, const py::object &group) {
    py::object found = cls.attr("get_correlations_for_maj_min_group")(mapping, group);
    if (!found.is_none() || mapping.is_none()) return found;
    for (py::handle entry : mapping) {
        py::object stored = get(entry, "feature_value");
        py::object read = zh::normalised_group(dtype, stored, zh::TextGroups::TryParse);
        if (zh::compare_truth(group, read, Py_EQ)) return get(entry, "correlations");
    }
    return found;
}

bool is_range_value(const py::handle &value) {
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}

// A range selects numbers: a column of anything else (texts, numbers and
// texts mixed) is refused naming it and the cast, where pandas would fail
// comparing a column with a list.
void require_range_column(const py::object &column, const py::handle &name, const char *frame,
                          const py::handle &value) {
    if (!is_range_value(value) || !py::isinstance(column, zh::imports().pandas.Series())) return;
    zh::require_numbers(frame, frame, name, column, "a range selects numbers");
}

// The rows of the group `group` in the protected column.
zh::Positions group_rows(const py::object &protected_column, const py::object &dtype,
                         const py::object &group) {
    // A column of numbers of another dtype than int64 and float64 compared
    // with a range: its rows are those of the float64 column of the same
    // values (no number equals a list).
    // Floats of another width are read as the numbers they write, by a range
    // and a single group alike.
    const bool other_range = is_range_value(group) && zh::column_dtype(protected_column).numbers();
    const py::object written = zh::written_form(protected_column);
    zh::SeriesMatch protected_values(other_range ? zh::as_numbers(written, false) : written);
    if (zh::is_int64_or_float64_dtype(dtype) || other_range) {
        py::str what = py::str("the group of the {} column {}")
                           .format(dtype, zh::message_repr(protected_column.attr("name")));
        zh::require_range(group, "maj_min", what);
        py::object low = zh::item(group, 0L);
        py::object high = zh::item(group, 1L);
        // Taken, as the range selects: no row lies in it.
        if (zh::reversed_range(group))
            zh::online::warn_reversed_range("maj_min", group, protected_column.attr("name"),
                                            "the distribution is empty");
        return protected_values.between(low, high);
    }
    return protected_values.equal(group);
}

// The group's correlations in the mapping stored for the protected attribute,
// or a null object when the attribute has no such mapping.
py::object stored_group_correlations(const py::object &cls,
                                     const py::object &fairness_configuration,
                                     const py::object &fairness_attribute,
                                     bool is_majority, const py::object &dtype,
                                     const py::object &group) {
    py::object entry = cls.attr("get_feature_details")(
        fairness_attribute, zh::item(zh::item(fairness_configuration, "parameters"), "features"));
    const char *key = is_majority ? "correlated_majority" : "correlated_minority";
    if (entry.is_none()) {
        zh::warn("No distribution for the protected attribute {}: the fairness "
                 "configuration has no feature entry for it",
                 zh::message_repr(fairness_attribute));
        return py::object();
    }
    if (!zh::contains(entry, py::str(key))) {
        zh::warn("No distribution for the protected attribute {}: its feature entry "
                 "holds no {} (its co-related attributes were never mapped)",
                 zh::message_repr(fairness_attribute), zh::message_repr(py::str(key)));
        return py::object();
    }
    py::object mapping = zh::item(entry, key);
    py::object found = group_correlations(cls, mapping, dtype, group);
    if (found.is_none())
        zh::raise_text(PyExc_TypeError,
                       py::str("The {} of the protected attribute {} holds no correlations "
                               "for the group {} (maj_min): compute the mapping again for its "
                               "current groups")
                           .format(zh::message_repr(py::str(key)), zh::message_repr(fairness_attribute), zh::message_repr(group)));
    if (PyList_Check(found.ptr()) && PyList_GET_SIZE(found.ptr()) == 0)
        zh::warn("No distribution for the protected attribute {}: it has no co-related "
                 "attributes (the {} of the group {} is empty)",
                 zh::message_repr(fairness_attribute), zh::message_repr(py::str(key)), zh::message_repr(group));
    return found;
}

// What counting the distribution over one group reads and keeps: the frame,
// its label column and labels, the group's rows and how records are made. A
// record method the caller's class has not replaced is counted natively on
// row positions; a replaced one gets the frame of the value's rows.
struct GroupDistribution {
    GroupDistribution(const py::object &cls, const py::object &data, const py::object &inputs)
        : cls(cls), data(data) {
        label_column = zh::item(inputs, "class_label");
        favourable = zh::item(inputs, "favourable_class");
        unfavourable = zh::item(inputs, "unfavourable_class");
    }

    // The labels of each side are a list of classes (each a label or a
    // [low, high] range); one text would be read letter by letter. Refused
    // when the labels are counted; when they are not (no rows or no mapping
    // for the group), taken and told.
    void check_classes(bool counted) const {
        check_side(favourable, "favourable_class", counted);
        check_side(unfavourable, "unfavourable_class", counted);
    }

    static void check_side(const py::object &classes, const char *key, bool counted) {
        const bool text = PyUnicode_Check(classes.ptr()) || PyBytes_Check(classes.ptr());
        if (!text) {
            if (PyObject *iterator = PyObject_GetIter(classes.ptr())) {
                zh::steal(iterator);
                return;
            }
            zh::clear_expected(PyExc_TypeError);
        }
        py::str message =
            py::str("inputs[{}] must be a list of classes, as in [{}]; got {} {}")
                .format(zh::message_repr(py::str(key)), zh::message_repr(classes), zh::type_name(classes), zh::message_repr(classes));
        if (counted) zh::raise_text(PyExc_TypeError, message);
        zh::warn("{} (not used: the group has no rows or no stored mapping)", message);
    }

    py::object cls, data;
    py::object label_column, favourable, unfavourable;
    zh::Positions rows;
    bool native_records = false;
    py::object record_method;
    std::optional<LabelCounter> labels;
    py::object group_frame;  // the group's rows, taken when first needed
};

// The value's rows, as places among the group's rows.
std::vector<uint32_t> value_places(const zh::SeriesMatch &attribute_values, bool numeric,
                                   const py::object &value, const zh::Positions &rows) {
    std::vector<uint8_t> flags;
    if (is_missing_value(value)) {
        // The rows without a value (a missing value equals only a missing
        // value).
        flags = attribute_values.missing_flags(&rows);
    } else if (numeric && PyList_CheckExact(value.ptr())) {
        py::object low = zh::item(value, 0L);
        py::object high = zh::item(value, 1L);
        flags = attribute_values.between_flags(low, high, &rows);
    } else {
        flags = attribute_values.equal_flags(value, &rows);
    }
    std::vector<uint32_t> local(flags.size());
    size_t used = 0;
    for (size_t k = 0; k < flags.size(); ++k) {
        local[used] = static_cast<uint32_t>(k);
        used += flags[k];
    }
    local.resize(used);
    return local;
}

// The records of one value of an attribute, favourable labels first, each
// label's record left out when no row of the value has it.
void append_value_records(GroupDistribution &d, const py::object &value,
                          const std::vector<uint32_t> &local, py::list &records) {
    zh::Positions value_rows;  // positions in the frame, made when needed
    auto frame_rows = [&]() -> const zh::Positions & {
        if (value_rows.empty())
            for (uint32_t k : local) value_rows.push_back(d.rows[k]);
        return value_rows;
    };
    // The share of the group's rows rounded to 2 decimals (as Python's round
    // does, on the exact double), then times 100: a whole percentage up to
    // the double's rounding (1 row of 8 gives 12.0, 29 of 100 give
    // 28.999999999999996).
    double share = static_cast<double>(local.size()) / static_cast<double>(d.rows.size());
    py::float_ total_rows_percent(zh::round_decimal(share, 2) * 100.0);

    py::object value_frame;
    for (int side = 0; side < 2; ++side) {
        py::object is_favourable = py::bool_(side == 0);
        size_t j = 0;
        for (py::handle label : side == 0 ? d.favourable : d.unfavourable) {
            py::object record;
            if (d.native_records) {
                int64_t count = d.labels->count(side, j++, label, local, frame_rows);
                if (count == 0) continue;
                record = distribution_record(value, count, label, is_favourable,
                                             total_rows_percent);
            } else {
                if (!value_frame)
                    value_frame = d.data.attr("take")(zh::positions_array(frame_rows()));
                record = d.record_method(value_frame, value, label, d.label_column,
                                         is_favourable, total_rows_percent);
                if (record.is_none()) continue;
            }
            records.append(record);
        }
    }
}

// When no stored value of an attribute met a row of the group while some
// name dates, and the column holds dates written otherwise (epoch numbers,
// texts that pandas reads as dates in another spelling, times in another
// zone), the attribute's records are left out for want of a cast: told,
// with the cast after which they meet.
void warn_unmet_date_values(const py::object &attribute, const py::object &column,
                            const zh::DateKeys &keys) {
    const std::string target = "data[" + zh::message_repr(attribute) + "]";
    py::object first;
    const std::string cast = zh::unmet_dates_cast(column, target, keys, &first);
    if (cast.empty()) return;
    zh::warn("data column {} ({}) meets none of the values stored for it in the group's "
             "mapping, which name dates or times written as {}, while its values ({} first) are "
             "dates written otherwise, which are not guessed, so the distribution holds no "
             "record of it; to compare them as dates, cast it first: {} = {}",
             zh::message_repr(attribute), py::str(column.attr("dtype")), keys.example(),
             zh::message_repr(first), target, cast);
}

// The records of every value of one co-related attribute: the values stored
// for it or, when none are, its distinct values over the group's rows.
py::list attribute_records(GroupDistribution &d, const py::object &attribute,
                           py::object values) {
    if (values.is_none() || (PyList_Check(values.ptr()) && py::len(values) == 0)) {
        if (!d.group_frame) d.group_frame = d.data.attr("take")(zh::positions_array(d.rows));
        values = d.cls.attr("get_distinct_attribute_values")(d.group_frame, attribute);
    }
    // Each stored value with the text of the date or time it names, if any.
    std::vector<std::pair<py::object, py::object>> stored;
    zh::DateKeys date_keys;
    for (py::handle value_entry : values) {
        py::object value = get(value_entry, "feature_value");
        py::object date_text = zh::online::date_key_text(value);
        if (date_text) date_keys.add(value);
        stored.emplace_back(std::move(value), std::move(date_text));
    }
    py::list records;
    if (stored.empty()) return records;
    py::object column = zh::item(d.data, attribute);
    // Stored ranges select from every column of numbers, numbers held as a
    // category or as objects included; floats of another width as the
    // numbers they write, as the mapping keyed them.
    const bool numeric = zh::column_dtype(column).numbers();
    // Stored values that name dates (a mapping learned from dates stores
    // their texts) meet the dates that a column of anything but numbers
    // holds or spells in ISO 8601, as the keyed checks read them: dates,
    // datetime64, texts and their pyarrow forms alike. Epoch numbers are not
    // guessed, and told below with the cast.
    const bool dated = date_keys.any() && !numeric;
    zh::SeriesMatch attribute_values(dated ? zh::online::keyed_date_texts(column)
                                           : zh::as_numbers(zh::written_form(column), false));
    bool met = false;
    for (const auto &[value, date_text] : stored) {
        if (!numeric && PyList_CheckExact(value.ptr()))
            require_range_column(column, attribute, "data", value);
        const py::object &read = dated && date_text ? date_text : value;
        std::vector<uint32_t> local = value_places(attribute_values, numeric, read, d.rows);
        if (local.empty()) continue;
        met = true;
        append_value_records(d, value, local, records);
    }
    if (!met) warn_unmet_date_values(attribute, column, date_keys);
    return records;
}

py::dict compute_correlated_attr_distribution(py::object cls, py::object data,
                                              py::object fairness_configuration,
                                              py::object inputs, py::object fairness_attribute,
                                              py::object maj_min, py::object is_majority) {
    const bool majority = zh::flag_truth(is_majority, "is_majority");
    data = zh::frame_of_columns(data, "data");
    GroupDistribution d(cls, data, inputs);
    zh::require_frame_columns(data, "data", py::make_tuple(fairness_attribute),
                              "fairness_attribute");
    zh::require_frame_columns(data, "data", py::make_tuple(d.label_column),
                              "inputs['class_label']");

    // The group's rows.
    // Numbers held as a category or as objects are read as the int64 or
    // float64 column of the same values where a range selects them, groups
    // and stored groups alike (a single value is the category it is).
    // Read through the door: a pyarrow-backed or sparse column as its plain
    // form, whose dtype decides how the group is read.
    py::object protected_column = zh::plain_form(zh::item(data, fairness_attribute));
    if (is_range_value(maj_min) &&
        zh::column_dtype(protected_column).held == zh::Held::HeldNumbers)
        protected_column = zh::as_numbers(protected_column, true);
    py::object dtype = protected_column.attr("dtype");
    // Booleans and numbers held as objects: groups read as for their numpy
    // column.
    py::object read_as = zh::group_dtype(protected_column);
    py::object group = zh::normalised_group(read_as, maj_min, zh::TextGroups::Parse);
    d.rows = group_rows(protected_column, dtype, group);
    py::dict result;
    if (d.rows.empty()) {
        d.check_classes(false);
        return result;
    }

    // The group's mapping.
    py::object correlations = stored_group_correlations(cls, fairness_configuration,
                                                        fairness_attribute, majority, read_as,
                                                        group);
    d.check_classes(bool(correlations));
    if (!correlations) return result;

    d.native_records = resolves_to(cls, kRecordMethod, zh::own(kRecordMethod));
    if (!d.native_records) d.record_method = cls.attr("get_attr_value_disribution");
    d.labels.emplace(data, d.label_column, d.rows);
    for (py::handle attribute_entry : correlations) {
        py::object attribute = get(attribute_entry, "feature");
        py::list records = attribute_records(d, attribute, get(attribute_entry, "values"));
        result[attribute] = records;
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(garrowby, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    // Loaded with the module: the literal parser, natural breaks and numpy.
    zh::imports().ast();
    zh::imports().jenkspy();
    zh::imports().numpy();

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kIndirectBiasUtil);
    c.def_classmethod("get_protected_attributes", &get_protected_attributes, py::arg("cls"),
                      py::arg("fairness_config"), py::arg("subscription"),
                      docs::kGetProtectedAttributes);
    c.def_classmethod("get_feature_details", &get_feature_details, py::arg("cls"),
                      py::arg("attribute"), py::arg("features"), docs::kGetFeatureDetails);
    c.def_classmethod("is_protected_attr_config_modified", &is_protected_attr_config_modified,
                      py::arg("cls"), py::arg("existing_config"), py::arg("new_config"),
                      py::arg("protected_attributes"), docs::kIsProtectedAttrConfigModified);
    c.def_classmethod("get_formatted_range", &get_formatted_range, py::arg("cls"),
                      py::arg("range"), docs::kGetFormattedRange);
    c.def_classmethod("is_protected_attribute", &is_protected_attribute, py::arg("cls"),
                      py::arg("fairness_configuration"), py::arg("fairness_attribute"),
                      docs::kIsProtectedAttribute);
    c.def_classmethod("co_related_attributes_exist", &co_related_attributes_exist,
                      py::arg("cls"), py::arg("fairness_configuration"),
                      py::arg("fairness_attribute"), py::arg("feature_details") = py::none(),
                      docs::kCoRelatedAttributesExist);
    c.def_classmethod("skip_perturbation", &skip_perturbation, py::arg("cls"),
                      py::arg("fairness_configuration"), py::arg("fairness_attribute"),
                      py::arg("feature_details") = py::none(), docs::kSkipPerturbation);
    c.def_classmethod("compute_correlated_attr_distribution",
                      &compute_correlated_attr_distribution, py::arg("cls"), py::arg("data"),
                      py::arg("fairness_configuration"), py::arg("inputs"),
                      py::arg("fairness_attribute"), py::arg("maj_min"),
                      py::arg("is_majority") = false, docs::kComputeCorrelatedAttrDistribution);
    c.def_classmethod("get_attr_value_disribution", &get_attr_value_disribution,
                      py::arg("cls"), py::arg("df"), py::arg("attr_value"), py::arg("label"),
                      py::arg("label_column"), py::arg("is_favourable"),
                      py::arg("total_rows_percent"), docs::kGetAttrValueDisribution);
    c.def_classmethod("get_numerical_range", &get_numerical_range, py::arg("cls"),
                      py::arg("range_str"), docs::kGetNumericalRange);
    c.def_classmethod("get_numeric_value", &get_numeric_value, py::arg("cls"),
                      py::arg("value"), docs::kGetNumericValue);
    c.def_classmethod("process_indirect_bias", &process_indirect_bias, py::arg("cls"),
                      py::arg("fairness_config"), py::arg("subscription"),
                      docs::kProcessIndirectBias);
    c.def_classmethod("does_correlation_information_exist",
                      &does_correlation_information_exist, py::arg("cls"),
                      py::arg("attribute_details"), docs::kDoesCorrelationInformationExist);
    c.def_classmethod("validate_correlated_attributes", &validate_correlated_attributes,
                      py::arg("cls"), py::arg("correlated_attributes"),
                      docs::kValidateCorrelatedAttributes);
    c.def_classmethod("validate_maj_min_mapping", &validate_maj_min_mapping, py::arg("cls"),
                      py::arg("correlated_maj_min"), py::arg("maj_min"),
                      py::arg("correlated_attributes"), docs::kValidateMajMinMapping);
    c.def_classmethod("get_correlations_for_maj_min_group",
                      &get_correlations_for_maj_min_group, py::arg("cls"),
                      py::arg("correlated_maj_min"), py::arg("maj_min_group"),
                      docs::kGetCorrelationsForMajMinGroup);
    c.def_classmethod("get_distinct_attribute_values", &get_distinct_attribute_values,
                      py::arg("cls"), py::arg("df"), py::arg("attribute"),
                      docs::kGetDistinctAttributeValues);
    c.def_classmethod("get_num_of_zeros_after_decimal", &get_num_of_zeros_after_decimal,
                      py::arg("cls"), py::arg("value"), docs::kGetNumOfZerosAfterDecimal);
    py::object cls = c.finish();
    zh::keep_own(kRecordMethod, zh::item(cls.attr("__dict__"), kRecordMethod));
}
