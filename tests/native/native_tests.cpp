// The module: every submodule registered with ZH_TEST_SUBMODULE, created in
// the order of their names (static initialisers of several files run in an
// order of the linker's choosing).
#include "native_tests.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zh::native_tests {

namespace {
using Entry = std::pair<std::string, Initializer>;

// Built on first use, so that registrations from any file's static
// initialisers find it constructed.
std::vector<Entry> &registry() {
    static std::vector<Entry> entries;
    return entries;
}
}  // namespace

void register_submodule(const char *name, Initializer init) {
    registry().emplace_back(name, init);
}

}  // namespace zh::native_tests

PYBIND11_MODULE(_zh_native_tests, m) {
    using namespace zh::native_tests;
    m.doc() = "C++ tests of the shared helpers of the native layer (tests/native)";
    std::vector<Entry> entries = registry();
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.first < b.first; });
    for (size_t k = 1; k < entries.size(); ++k)
        if (entries[k].first == entries[k - 1].first)
            throw py::import_error("two sources of tests/native register the submodule '" +
                                   entries[k].first + "'");
    for (const Entry &entry : entries) {
        py::module_ sub = m.def_submodule(entry.first.c_str());
        entry.second(sub);
    }
}
