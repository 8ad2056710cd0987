// The library's warning category, in a module of its own so that it is one
// class for the whole process and importable from one place, whichever
// module warns first (python/warnings.hpp imports it from here).
#include "warnings_docs.hpp"

#include "python/errors.hpp"

PYBIND11_MODULE(warnings, m) {
    m.doc() = docs::kModule;
    m.attr("ZerinHalvoWarning") = zh::make_error_class(
        "zerin_halvo_utils.warnings.ZerinHalvoWarning", {PyExc_UserWarning}, docs::kZerinHalvoWarning);
    m.attr("__all__") = pybind11::make_tuple("ZerinHalvoWarning");
}
