// The library's reading of a pandas column, for code outside the library
// (the stand-ins of the hosting platform) that must read columns as the
// library does: one rule, kept in values/dtypes.hpp.
#include "column_forms_docs.hpp"

#include "python/errors.hpp"
#include "python/names.hpp"
#include "python/native_function.hpp"
#include "python/ops.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"

namespace {

namespace py = pybind11;

// The words of held(): Held as the stand-ins name it.
const char *held_key(zh::Held held) {
    // Every zh::Held enumerator has a case here. Other breaks out to the return below, and that
    // return also answers any value no case matches, so the function always yields one of the
    // words kHeld documents.
    switch (held) {
    case zh::Held::Int64: return "int64";
    case zh::Held::Float64: return "float64";
    case zh::Held::OtherNumbers: return "other numbers";
    case zh::Held::HeldNumbers: return "held numbers";
    case zh::Held::Bool: return "booleans";
    case zh::Held::Text: return "texts";
    case zh::Held::Dates: return "dates";
    case zh::Held::ZonedDates: return "dates with a time zone";
    case zh::Held::Durations: return "durations";
    case zh::Held::Mixed: return "mixed";
    case zh::Held::Empty: return "no value";
    case zh::Held::Other: break;
    }
    return "other";
}

// Only a Mixed reading is second-guessed. Every other Held value reaches held_key unchanged and
// comes back as a Python str.
py::str held(py::object column) {
    zh::Held read = zh::column_dtype(column).held;
    // pandas calls a column of lists (or dicts, sets, ...) alone "mixed":
    // values of one kind that is none of those named are "other".
    if (read == zh::Held::Mixed && !zh::holds_several_kinds(column)) read = zh::Held::Other;
    return py::str(held_key(read));
}

// The answer comes from dtypes alone. Numbers held as objects, and non-number columns, return
// false before any conversion. Otherwise the numpy kind of the plain form's dtype decides: 'i' for
// signed and 'u' for unsigned integers. For a category, its categories' dtype is read, so a
// category of int8 gives true. Int64 with a missing value has a float64 plain form with kind 'f',
// so it gives false.
bool whole_numbers(py::object column) {
    const zh::ColumnDtype read = zh::column_dtype(column);
    if (!read.numbers() || read.holder == zh::Holder::Objects) return false;
    py::object plain = zh::plain_form(column);
    py::object dtype = plain.attr("dtype");
    if (zh::is_category_dtype(dtype)) dtype = dtype.attr("categories").attr("dtype");
    // The None default keeps a dtype without a kind attribute from raising. None compares unequal
    // to both letters, so the result is false.
    py::object kind = py::getattr(dtype, "kind", py::none());
    return zh::compare_truth(kind, py::str("i"), Py_EQ) ||
           zh::compare_truth(kind, py::str("u"), Py_EQ);
}

py::object plain_form(py::object column) { return zh::plain_form(column); }

py::object written_form(py::object column) { return zh::written_form(column); }

// zh::time_values signals a column without times by a null pointer, which becomes Python None
// here.
py::object time_values(py::object column) {
    const char *held = zh::time_values(column);
    if (!held) return py::none();
    return py::str(held);
}

py::str time_cast_hint(const std::string &frame, py::object name, py::object column) {
    return py::str(zh::time_cast_hint(frame.c_str(), name, column));
}

// This works the same way as time_cast_hint, except that CastTo::Text selects the astype(str)
// statement that kTextCastHint documents.
py::str text_cast_hint(const std::string &frame, py::object name, py::object column) {
    return py::str(zh::cast_hint(frame.c_str(), name, column, zh::CastTo::Text));
}

// The exception class is fixed to TypeError here. The frame and use strings are passed on as C
// strings for the message and the cast statement.
void require_number_values(const std::string &subject, const std::string &frame, py::object name,
                           py::object column, const std::string &use) {
    zh::require_number_values(PyExc_TypeError, subject, frame.c_str(), name, column, use.c_str());
}

void require_apart_as_float64(py::object column) { zh::require_apart_as_float64(column); }

py::str close_name_hint(py::object name, py::object names) { return py::str(zh::close_name_hint(name, names)); }

// The payload and the column name are paired as a PayloadColumn for zh::require_no_text. Per its
// docstring, this refusal also covers texts, unlike require_number_values.
void require_compared_numbers(const std::string &owner, py::object payload, py::object name) {
    zh::require_no_text(zh::PayloadColumn(payload, name), owner);
}

}  // namespace

// Each def_function call binds one wrapper with its argument names and docstring. The __all__
// tuple names the same eleven functions; a function bound but left out of the tuple would not be
// exported by a star import.
PYBIND11_MODULE(column_forms, m) {
    m.doc() = docs::kColumnFormsModule;
    zh::def_function(m, "plain_form", &plain_form, py::arg("column"), docs::kPlainForm);
    zh::def_function(m, "written_form", &written_form, py::arg("column"), docs::kWrittenForm);
    zh::def_function(m, "held", &held, py::arg("column"), docs::kHeld);
    zh::def_function(m, "whole_numbers", &whole_numbers, py::arg("column"), docs::kWholeNumbers);
    zh::def_function(m, "time_values", &time_values, py::arg("column"), docs::kTimeValues);
    zh::def_function(m, "time_cast_hint", &time_cast_hint, py::arg("frame"), py::arg("name"),
                     py::arg("column"), docs::kTimeCastHint);
    zh::def_function(m, "text_cast_hint", &text_cast_hint, py::arg("frame"), py::arg("name"),
                     py::arg("column"), docs::kTextCastHint);
    zh::def_function(m, "require_number_values", &require_number_values, py::arg("subject"),
                     py::arg("frame"), py::arg("name"), py::arg("column"), py::arg("use"),
                     docs::kRequireNumberValues);
    zh::def_function(m, "require_compared_numbers", &require_compared_numbers, py::arg("owner"),
                     py::arg("payload"), py::arg("name"), docs::kRequireComparedNumbers);
    zh::def_function(m, "require_apart_as_float64", &require_apart_as_float64, py::arg("column"),
                     docs::kRequireApartAsFloat64);
    zh::def_function(m, "close_name_hint", &close_name_hint, py::arg("name"), py::arg("names"),
                     docs::kCloseNameHint);
    m.attr("__all__") = py::make_tuple("plain_form", "written_form", "held", "whole_numbers", "time_values",
                                       "time_cast_hint", "text_cast_hint", "require_number_values",
                                       "require_compared_numbers", "require_apart_as_float64",
                                       "close_name_hint");
}
