// The one reading of a pandas column's dtype (values/dtypes.hpp): what a
// column holds and how pandas keeps it, the numbers read from it, the keys
// its dates are matched as, and the cast a message gives.
#include "native_tests.hpp"

#include "spark/frames.hpp"
#include "values/dtypes.hpp"

#include <string>

namespace {

// Gives each Held value the label the Python tests compare against. Held::Other breaks out to the
// closing return, as does any value that no case matches, so both read as "other".
const char *held_name(zh::Held held) {
    switch (held) {
    case zh::Held::Int64: return "int64";
    case zh::Held::Float64: return "float64";
    case zh::Held::OtherNumbers: return "other numbers";
    case zh::Held::HeldNumbers: return "held numbers";
    case zh::Held::Bool: return "bool";
    case zh::Held::Text: return "text";
    case zh::Held::Dates: return "dates";
    case zh::Held::ZonedDates: return "zoned dates";
    case zh::Held::Durations: return "durations";
    case zh::Held::Mixed: return "mixed";
    case zh::Held::Empty: return "empty";
    case zh::Held::Other: break;
    }
    return "other";
}

// Gives each Holder value its label in the same way: Extension, and any value that no case
// matches, fall through to the closing "extension".
const char *holder_name(zh::Holder holder) {
    switch (holder) {
    case zh::Holder::Numpy: return "numpy";
    case zh::Holder::Objects: return "objects";
    case zh::Holder::Category: return "category";
    case zh::Holder::Extension: break;
    }
    return "extension";
}

}  // namespace

ZH_TEST_SUBMODULE(dtypes, m) {
    using namespace zh;

    // Hands back the two parts of one reading as (held, holder) labels, so a single call checks
    // both.
    m.def("column_dtype", [](py::object column) {
        const ColumnDtype read = column_dtype(column);
        return py::make_tuple(held_name(read.held), holder_name(read.holder));
    });
    m.def("as_numbers", [](py::object column, bool keep_integers) {
        return as_numbers(column, keep_integers);
    });
    m.def("as_keyed_values", [](py::object column) { return as_keyed_values(column); });
    m.def("written_floats", [](py::object frame, py::object names) { return written_floats(frame, names); });
    m.def("keyed_date", [](py::object value) { return keyed_date(value); });
    // An empty object from spelled_date, meaning no date was read, is turned into None before it
    // reaches Python.
    m.def("spelled_date", [](py::object text) {
        py::object date = spelled_date(text);
        return date ? date : py::object(py::none());
    });
    m.def("date_key_alias", [](py::object key) { return date_key_alias(key); });
    m.def("keyed_instant", [](py::object value) {
        // As with spelled_date, an empty result from keyed_instant reaches Python as None.
        py::object instant = keyed_instant(value);
        return instant ? instant : py::object(py::none());
    });
    m.def("instant_key_alias", [](py::object key) { return instant_key_alias(key); });
    m.def("as_instant_values", [](py::object column) {
        // Reads the same column as as_keyed_values, but with Zones::Instants, so a test can set
        // the two readings of one column side by side.
        return as_keyed_values(column, Zones::Instants);
    });
    m.def("cast_hint", [](py::object column, const std::string &to) {
        // Any word other than "numbers" or "integers" selects CastTo::Text, a misspelling
        // included; for example "floats" gives Text.
        const CastTo cast = to == "numbers" ? CastTo::Numbers
                            : to == "integers" ? CastTo::Integers
                                               : CastTo::Text;
        // The frame name "df" and the column "x" are fixed, so every hint built here names that
        // frame and column.
        return cast_hint("df", py::str("x"), column, cast);
    });
    m.def("require_numbers", [](py::object column) {
        // Hands back True only when require_numbers returns; a column it refuses reaches Python as
        // the error it raised.
        require_numbers("df", "df", py::str("x"), column, "a range selects numbers");
        return true;
    });
}
