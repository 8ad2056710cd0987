#include "python/names.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zh {

namespace {

// difflib.get_close_matches' default cutoff, and difflib's ratio of a number
// of matching characters to the two texts' lengths, in the same
// floating-point steps, so that a bound meets the cutoff exactly as there.
constexpr double kCutoff = 0.6;

double difflib_ratio(Py_ssize_t matches, Py_ssize_t length) {
    return length ? 2.0 * static_cast<double>(matches) / static_cast<double>(length) : 1.0;
}

// The characters of a text, read in place.
class Chars {
public:
    explicit Chars(PyObject *text)
        : kind_(PyUnicode_KIND(text)), data_(PyUnicode_DATA(text)), size_(PyUnicode_GET_LENGTH(text)) {}
    Py_ssize_t size() const { return size_; }
    Py_UCS4 operator[](Py_ssize_t i) const { return PyUnicode_READ(kind_, data_, i); }

private:
    int kind_;
    const void *data_;
    Py_ssize_t size_;
};

// The characters of a name counted once; `shared_with` gives how many of a
// text's characters it has (the multiset intersection that difflib's
// quick_ratio counts), in one pass over the text.
class CharCounts {
public:
    explicit CharCounts(PyObject *name) {
        Chars chars(name);
        size_ = chars.size();
        for (Py_ssize_t i = 0; i < size_; ++i) {
            Py_UCS4 c = chars[i];
            if (c < kNarrow) {
                ++narrow_[c];
                continue;
            }
            auto found = std::find_if(wide_.begin(), wide_.end(), [c](const auto &w) { return w.first == c; });
            if (found == wide_.end())
                wide_.emplace_back(c, 1);
            else
                ++found->second;
        }
    }

    Py_ssize_t size() const { return size_; }

    Py_ssize_t shared_with(PyObject *text) {
        // A count is taken afresh from the name's the first time a round
        // meets its character.
        ++round_;
        wide_left_.clear();
        for (const auto &w : wide_) wide_left_.push_back(w.second);
        Chars chars(text);
        Py_ssize_t matches = 0;
        for (Py_ssize_t i = 0; i < chars.size(); ++i) {
            Py_UCS4 c = chars[i];
            if (c < kNarrow) {
                if (seen_in_[c] != round_) {
                    seen_in_[c] = round_;
                    left_[c] = narrow_[c];
                }
                if (left_[c] > 0) {
                    --left_[c];
                    ++matches;
                }
                continue;
            }
            for (size_t k = 0; k < wide_.size(); ++k) {
                if (wide_[k].first != c) continue;
                if (wide_left_[k] > 0) {
                    --wide_left_[k];
                    ++matches;
                }
                break;
            }
        }
        return matches;
    }

private:
    static constexpr Py_UCS4 kNarrow = 256;
    Py_ssize_t size_ = 0;
    std::array<Py_ssize_t, kNarrow> narrow_{};
    std::array<Py_ssize_t, kNarrow> left_{};
    std::array<std::uint64_t, kNarrow> seen_in_{};
    std::uint64_t round_ = 0;
    std::vector<std::pair<Py_UCS4, Py_ssize_t>> wide_;
    std::vector<Py_ssize_t> wide_left_;
};

// The number of characters that difflib.SequenceMatcher(None, text,
// name).ratio() finds matching, for one name and many texts: the same
// blocks (the longest match first, the earliest of equal ones, then those
// on either side of it), the name's characters indexed once, and those
// more frequent than 1% of a name of 200 or more left out of the index as
// difflib's autojunk leaves them (a block still grows over them).
class MatchingCharacters {
public:
    explicit MatchingCharacters(PyObject *name) {
        Chars chars(name);
        for (Py_ssize_t j = 0; j < chars.size(); ++j) name_.push_back(chars[j]);
        const Py_ssize_t n = chars.size();
        for (Py_ssize_t j = 0; j < n; ++j) positions_[name_[static_cast<size_t>(j)]].push_back(j);
        if (n >= 200) {
            const size_t most = static_cast<size_t>(n / 100 + 1);
            for (auto it = positions_.begin(); it != positions_.end();)
                it = it->second.size() > most ? positions_.erase(it) : std::next(it);
        }
        previous_.assign(static_cast<size_t>(n), {0, 0});
        current_.assign(static_cast<size_t>(n), {0, 0});
    }

    Py_ssize_t in(PyObject *text) {
        Chars a(text);
        Py_ssize_t total = 0;
        std::vector<std::array<Py_ssize_t, 4>> pending{{0, a.size(), 0, static_cast<Py_ssize_t>(name_.size())}};
        while (!pending.empty()) {
            const auto [alo, ahi, blo, bhi] = pending.back();
            pending.pop_back();
            const auto [i, j, k] = longest(a, alo, ahi, blo, bhi);
            if (k == 0) continue;
            total += k;
            if (alo < i && blo < j) pending.push_back({alo, i, blo, j});
            if (i + k < ahi && j + k < bhi) pending.push_back({i + k, ahi, j + k, bhi});
        }
        return total;
    }

private:
    // difflib's find_longest_match(alo, ahi, blo, bhi) without junk.
    std::array<Py_ssize_t, 3> longest(const Chars &a, Py_ssize_t alo, Py_ssize_t ahi, Py_ssize_t blo,
                                      Py_ssize_t bhi) {
        Py_ssize_t best_i = alo, best_j = blo, best_k = 0;
        ++row_;  // nothing of an earlier call is taken for the row before the first
        for (Py_ssize_t i = alo; i < ahi; ++i) {
            ++row_;
            auto found = positions_.find(a[i]);
            if (found == positions_.end()) {
                std::swap(previous_, current_);
                continue;
            }
            for (Py_ssize_t j : found->second) {
                if (j < blo) continue;
                if (j >= bhi) break;
                Py_ssize_t k = 1;
                if (j > 0 && previous_[static_cast<size_t>(j - 1)].second == row_ - 1)
                    k += previous_[static_cast<size_t>(j - 1)].first;
                current_[static_cast<size_t>(j)] = {k, row_};
                if (k > best_k) {
                    best_i = i - k + 1;
                    best_j = j - k + 1;
                    best_k = k;
                }
            }
            std::swap(previous_, current_);
        }
        while (best_i > alo && best_j > blo && a[best_i - 1] == name_[static_cast<size_t>(best_j - 1)]) {
            --best_i;
            --best_j;
            ++best_k;
        }
        while (best_i + best_k < ahi && best_j + best_k < bhi &&
               a[best_i + best_k] == name_[static_cast<size_t>(best_j + best_k)])
            ++best_k;
        return {best_i, best_j, best_k};
    }

    std::vector<Py_UCS4> name_;
    std::unordered_map<Py_UCS4, std::vector<Py_ssize_t>> positions_;
    // The length of the match ending at each position of the name, for the
    // row of the text before and the row being read, with the row that set it.
    std::vector<std::pair<Py_ssize_t, std::uint64_t>> previous_, current_;
    std::uint64_t row_ = 1;
};

bool ascii_lower_equal(PyObject *ascii_text, const py::handle &ascii_lowered) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(ascii_text);
    if (n != PyUnicode_GET_LENGTH(ascii_lowered.ptr())) return false;
    const Py_UCS1 *a = PyUnicode_1BYTE_DATA(ascii_text);
    const Py_UCS1 *b = PyUnicode_1BYTE_DATA(ascii_lowered.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS1 c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<Py_UCS1>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The texts among the available names, in their order (other names cannot
// be close to a text), and the close one of a name among them. The texts are
// read once, on the first name asked about.
class CloseNames {
public:
    explicit CloseNames(const py::handle &available) : available_(available) {}

    std::string hint(const py::handle &name) {
        if (!PyUnicode_Check(name.ptr())) return {};
        check(PyUnicode_READY(name.ptr()));
        if (!texts_) collect();
        py::object close = same_but_case(name);
        if (!close) close = closest(name);
        if (!close) close = same_last_part(name);
        if (!close) return {};
        return " (did you mean " + message_repr(close) + "?)";
    }

private:
    void collect() {
        py::list texts;
        py::object it = iterator_of(available_, "the available names must be iterable, not ");
        while (py::object item = next_item(it)) {
            if (!PyUnicode_Check(item.ptr())) continue;
            check(PyUnicode_READY(item.ptr()));
            texts.append(item);
        }
        texts_ = texts;
        folded_.assign(static_cast<size_t>(PyList_GET_SIZE(texts.ptr())), py::object());
    }

    // Where the last part of a dotted name starts ("customer.age": 9), 0
    // for a name without a dot.
    static Py_ssize_t last_part(PyObject *text) {
        const Py_ssize_t dot = PyUnicode_FindChar(text, '.', 0, PyUnicode_GET_LENGTH(text), -1);
        if (dot == -2) raise_pending();
        return dot < 0 ? 0 : dot + 1;
    }

    // The characters of `a` from `i` on are those of `b` from `j` on, but
    // for the case of ASCII letters.
    static bool same_tail(PyObject *a, Py_ssize_t i, PyObject *b, Py_ssize_t j) {
        const Chars x(a), y(b);
        if (x.size() - i != y.size() - j) return false;
        for (; i < x.size(); ++i, ++j) {
            Py_UCS4 c = x[i], d = y[j];
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (d >= 'A' && d <= 'Z') d += 'a' - 'A';
            if (c != d) return false;
        }
        return true;
    }

    // The first text whose last dotted part is the name's, where one of the
    // two is dotted: the column pandas' json_normalize names "customer.age"
    // for the "age" of a nested record, and back.
    py::object same_last_part(const py::handle &name) {
        const Py_ssize_t from = last_part(name.ptr());
        if (from == PyUnicode_GET_LENGTH(name.ptr())) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts_.ptr()); ++i) {
            PyObject *text = PyList_GET_ITEM(texts_.ptr(), i);
            const Py_ssize_t at = last_part(text);
            if ((from > 0 || at > 0) && same_tail(name.ptr(), from, text, at))
                return borrow(text);
        }
        return {};
    }

    // The first text that is the name but for case (casefold). A plain ASCII
    // text folds to its lower case, compared natively; any other is folded by
    // Python, once.
    py::object same_but_case(const py::handle &name) {
        py::object lowered = name.attr("casefold")();
        const bool native = PyUnicode_CheckExact(lowered.ptr());
        const bool ascii_lowered = native && PyUnicode_IS_ASCII(lowered.ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts_.ptr()); ++i) {
            py::object text = borrow(PyList_GET_ITEM(texts_.ptr(), i));
            if (native && PyUnicode_CheckExact(text.ptr()) && PyUnicode_IS_ASCII(text.ptr())) {
                if (ascii_lowered && ascii_lower_equal(text.ptr(), lowered)) return text;
                continue;
            }
            py::object &folded = folded_[static_cast<size_t>(i)];
            if (!folded) folded = text.attr("casefold")();
            if (rich_compare(folded, lowered, Py_EQ)) return text;
        }
        return {};
    }

    // difflib.get_close_matches(name, texts, 1): the text of the highest
    // ratio at or above the cutoff (of equal ratios, the greatest text). Its
    // two bounds of the ratio (from the lengths, and from the characters
    // shared) are computed here for every text; difflib's ratio only for the
    // texts that pass both, from the highest bound down, until the bound
    // falls below the best ratio found.
    py::object closest(const py::handle &name) {
        CharCounts counts(name.ptr());
        const Py_ssize_t name_length = counts.size();
        std::vector<std::pair<double, Py_ssize_t>> candidates;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts_.ptr()); ++i) {
            PyObject *text = PyList_GET_ITEM(texts_.ptr(), i);
            const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
            if (difflib_ratio(std::min(length, name_length), length + name_length) < kCutoff) continue;
            const double bound = difflib_ratio(counts.shared_with(text), length + name_length);
            if (bound >= kCutoff) candidates.emplace_back(bound, i);
        }
        if (candidates.empty()) return {};
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        MatchingCharacters matching(name.ptr());
        py::object best;
        double best_ratio = 0.0;
        for (const auto &[bound, i] : candidates) {
            if (best && bound < best_ratio) break;
            py::object text = borrow(PyList_GET_ITEM(texts_.ptr(), i));
            const double ratio =
                difflib_ratio(matching.in(text.ptr()), PyUnicode_GET_LENGTH(text.ptr()) + name_length);
            if (ratio < kCutoff) continue;
            if (!best || ratio > best_ratio || (ratio == best_ratio && rich_compare(text, best, Py_GT))) {
                best = text;
                best_ratio = ratio;
            }
        }
        return best;
    }

    py::handle available_;
    py::object texts_;                 // a list, once collected
    std::vector<py::object> folded_;   // casefold of the texts folded by Python
};

}  // namespace

std::string close_name_hint(const py::handle &name, const py::handle &available) {
    return CloseNames(available).hint(name);
}

py::object names_iterator(const py::handle &names) {
    return iterator_of(names, "the names must be iterable, not ");
}

py::list missing_names(const py::handle &wanted, const py::handle &available) {
    py::object present = steal(PySet_New(available.ptr()));
    py::object seen = steal(PySet_New(nullptr));
    py::list missing;
    py::object it = names_iterator(wanted);
    while (py::object name = next_item(it)) {
        if (check(PySet_Contains(present.ptr(), name.ptr())) == 1) continue;
        if (check(PySet_Contains(seen.ptr(), name.ptr())) == 1) continue;
        check(PySet_Add(seen.ptr(), name.ptr()));
        missing.append(name);
    }
    return missing;
}

std::string listed_with_hints(const py::list &missing, const py::handle &available) {
    CloseNames close(available);
    const size_t count = static_cast<size_t>(length(missing));
    std::string listed;
    for (size_t i = 0; i < std::min(count, kListedMissingNames); ++i) {
        py::object name = missing[i];
        if (i) listed += ", ";
        listed += message_repr(name) + close.hint(name);
    }
    if (count > kListedMissingNames)
        listed += ", ... and " + std::to_string(count - kListedMissingNames) + " more";
    return listed;
}

void require_names(const py::handle &wanted, const py::handle &available, const char *arg_name,
                   const std::string &where, const char *what, PyObject *exc_type) {
    py::list missing = missing_names(wanted, available);
    if (length(missing) == 0) return;
    raise(exc_type, std::string(arg_name) + " names " + what + " that are not in " + where + ": " +
                        listed_with_hints(missing, available));
}

}  // namespace zh
