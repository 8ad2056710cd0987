#include "values/arrow_texts.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/arrow_buffers.hpp"
#include "values/dtypes.hpp"
#include "values/values.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zh {

namespace {

using arrow::Bytes;
using arrow::Chunk;

// Codes of texts in order of their first reading, each text made a Python
// str once (pyarrow's texts are UTF-8: a text that is not is refused by
// Python's decoder, as pyarrow's own conversion refuses it).
class TextCoder {
public:
    int32_t code_of(std::string_view text) {
        const int32_t known = seen_.find(text);
        if (known >= 0) return known;
        if (texts_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            raise(PyExc_ValueError, "a pyarrow column holds too many distinct texts");
        const auto code = static_cast<int32_t>(texts_.size());
        texts_.push_back(steal(PyUnicode_DecodeUTF8(text.data(),
                                                    static_cast<Py_ssize_t>(text.size()), "strict")));
        seen_.insert(text, code);
        return code;
    }
    std::vector<py::object> &texts() { return texts_; }
    // Some row named a missing entry of its dictionary.
    bool missing_entry = false;

private:
    IdMapText seen_;
    std::vector<py::object> texts_;
};

// A chunk of texts (string or large_string) with its buffers, or a chunk of
// a dictionary of texts: its indices and its dictionary's texts.
struct TextChunk {
    bool large = false;
    std::optional<Chunk> texts;  // a chunk of texts, or the dictionary's
    std::optional<Chunk> indices;
    std::string index_type;

    static bool large_type(const std::string &type) {
        if (type == "string") return false;
        if (type == "large_string") return true;
        raise(PyExc_TypeError, "a pyarrow array of " + type + " is read here as texts");
    }
    TextChunk(const py::object &chunk, bool dictionary) {
        if (!dictionary) {
            large = large_type(str_of(chunk.attr("type")));
            texts.emplace(chunk, 3);
            return;
        }
        py::object entries = chunk.attr("dictionary");
        large = large_type(str_of(entries.attr("type")));
        texts.emplace(entries, 3);
        py::object positions = chunk.attr("indices");
        index_type = str_of(positions.attr("type"));
        indices.emplace(positions, 2);
        if (indices->length != static_cast<py::ssize_t>(py::len(chunk)))
            raise(PyExc_ValueError, "a pyarrow dictionary's indices do not match its rows");
    }
    py::ssize_t rows() const { return indices ? indices->length : texts->length; }
    // What tells the chunk's data apart: each buffer's place and size, the
    // chunk's offset and length (the buffers are held while it is compared).
    void signature(std::vector<uintptr_t> &out) const {
        for (const Chunk *c : {&*texts, indices ? &*indices : nullptr}) {
            if (!c) continue;
            out.push_back(static_cast<uintptr_t>(c->offset));
            out.push_back(static_cast<uintptr_t>(c->length));
            for (const Bytes &b : c->buffers) {
                out.push_back(reinterpret_cast<uintptr_t>(b.data));
                out.push_back(static_cast<uintptr_t>(b.size));
            }
        }
    }
};

// The rows of one chunk of texts with offsets of type Offset into `out`
// (-1 where a value is missing).
template <typename Offset>
void code_texts(const Chunk &chunk, TextCoder &coder, int32_t *out) {
    if (chunk.length == 0) return;
    const Bytes &offsets = chunk.buffers[1], &data = chunk.buffers[2];
    if (!offsets.data) raise(PyExc_ValueError, "a pyarrow array of texts has no offsets");
    Chunk::require_bytes(offsets, (chunk.offset + chunk.length + 1) *
                                      static_cast<py::ssize_t>(sizeof(Offset)));
    const char *bytes = data.data ? reinterpret_cast<const char *>(data.data) : "";
    const auto size = static_cast<int64_t>(data.data ? data.size : 0);
    const uint8_t *at = offsets.data + chunk.offset * static_cast<py::ssize_t>(sizeof(Offset));
    for (py::ssize_t i = 0; i < chunk.length; ++i) {
        if (!chunk.valid(i)) {
            out[i] = -1;
            continue;
        }
        Offset begin, end;
        std::memcpy(&begin, at + i * static_cast<py::ssize_t>(sizeof(Offset)), sizeof(Offset));
        std::memcpy(&end, at + (i + 1) * static_cast<py::ssize_t>(sizeof(Offset)), sizeof(Offset));
        if (begin < 0 || end < begin || static_cast<int64_t>(end) > size)
            raise(PyExc_ValueError, "a pyarrow array's text offsets lie outside its data");
        out[i] = coder.code_of(std::string_view(bytes + begin, static_cast<size_t>(end - begin)));
    }
}

// The rows of a chunk of dictionary indices of type T: the code of the
// dictionary entry each names (-1 where the row or the entry is missing).
template <typename T>
void map_indices(const Chunk &indices, const std::vector<int32_t> &entries, TextCoder &coder,
                 int32_t *out) {
    if (indices.length == 0) return;
    if (!indices.buffers[1].data) raise(PyExc_ValueError, "a pyarrow dictionary has no indices");
    Chunk::require_bytes(indices.buffers[1], (indices.offset + indices.length) *
                                                 static_cast<py::ssize_t>(sizeof(T)));
    const uint8_t *at = indices.buffers[1].data + indices.offset * static_cast<py::ssize_t>(sizeof(T));
    for (py::ssize_t i = 0; i < indices.length; ++i) {
        if (!indices.valid(i)) {
            out[i] = -1;
            continue;
        }
        T k;
        std::memcpy(&k, at + i * static_cast<py::ssize_t>(sizeof(T)), sizeof(T));
        bool below = false;
        if constexpr (std::is_signed_v<T>) below = k < 0;
        if (below || static_cast<uint64_t>(k) >= entries.size())
            raise(PyExc_ValueError, "a pyarrow dictionary index lies outside its dictionary");
        out[i] = entries[static_cast<size_t>(k)];
        if (out[i] < 0) coder.missing_entry = true;
    }
}

// The codes of a chunk's rows: its texts coded in row order, or its
// dictionary coded once and its indices mapped.
void code_chunk(const TextChunk &chunk, TextCoder &coder, int32_t *out) {
    if (!chunk.indices) {
        if (chunk.large) return code_texts<int64_t>(*chunk.texts, coder, out);
        return code_texts<int32_t>(*chunk.texts, coder, out);
    }
    std::vector<int32_t> entries(static_cast<size_t>(chunk.texts->length));
    if (chunk.large) code_texts<int64_t>(*chunk.texts, coder, entries.data());
    else code_texts<int32_t>(*chunk.texts, coder, entries.data());
    const Chunk &read = *chunk.indices;
    const std::string &type = chunk.index_type;
    if (type == "int8") return map_indices<int8_t>(read, entries, coder, out);
    if (type == "int16") return map_indices<int16_t>(read, entries, coder, out);
    if (type == "int32") return map_indices<int32_t>(read, entries, coder, out);
    if (type == "int64") return map_indices<int64_t>(read, entries, coder, out);
    if (type == "uint8") return map_indices<uint8_t>(read, entries, coder, out);
    if (type == "uint16") return map_indices<uint16_t>(read, entries, coder, out);
    if (type == "uint32") return map_indices<uint32_t>(read, entries, coder, out);
    if (type == "uint64") return map_indices<uint64_t>(read, entries, coder, out);
    raise(PyExc_TypeError, "a pyarrow dictionary with indices of " + type + " is read here");
}

bool is_text_type(const py::handle &type) {
    return truthy(zh::imports().pyarrow_types.is_string()(type)) ||
           truthy(zh::imports().pyarrow_types.is_large_string()(type));
}

bool is_dictionary_type(const py::handle &type) {
    return truthy(zh::import_attr("pyarrow.types", "is_dictionary")(type));
}

// The object array of `objects`, in order.
py::object object_array(const std::vector<py::object> &objects) {
    py::list list(objects.size());
    for (size_t k = 0; k < objects.size(); ++k) list[k] = objects[k];
    return zh::import_attr("numpy", "array")(list, py::arg("dtype") = zh::imports().builtins.object());
}

}  // namespace

bool is_arrow_text_column(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || py::isinstance(dtype, zh::imports().numpy.dtype())) return false;
    if (is_arrow_dtype(dtype)) {
        py::object type = dtype.attr("pyarrow_dtype");
        if (is_text_type(type)) return true;
        return is_dictionary_type(type) && is_text_type(type.attr("value_type"));
    }
    // pandas' string dtype whose values pyarrow holds ("string[pyarrow]").
    if (!py::isinstance(dtype, zh::import_attr("pandas", "StringDtype"))) return false;
    return str_of(py::getattr(dtype, "storage", py::none())) == "pyarrow";
}

py::object python_text_objects(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || py::isinstance(dtype, zh::imports().numpy.dtype()) ||
        !py::isinstance(dtype, zh::imports().pandas.StringDtype()) ||
        str_of(py::getattr(dtype, "storage", py::none())) != "python")
        return py::object();
    // Its own array: to_numpy() of such a column copies nothing.
    py::object values = column.attr("to_numpy")();
    if (!py::isinstance<py::array>(values)) return py::object();
    py::array array = py::reinterpret_borrow<py::array>(values);
    if (array.ndim() != 1 || array.dtype().kind() != 'O' || array.shape(0) != py::len(column))
        return py::object();
    return values;
}

namespace {

// The texts of a column kept while the pandas array holding it lives, for
// the next check of the same column (a payload is checked against many
// constraints that share a few columns): an entry holds the pyarrow buffers
// it was read from, so that no other data takes their place while it is
// kept, and goes when the array is freed (a weak reference to it); only the
// last few are kept. Arrow data is never changed in place: a column whose
// array and buffers are the same holds the same texts.
struct KeptTexts {
    py::object array_ref;
    std::vector<TextChunk> chunks;  // holding the buffers
    std::vector<uintptr_t> signature;
    std::shared_ptr<const ArrowTexts> texts;
};

using TextsCache = std::vector<std::shared_ptr<KeptTexts>>;
constexpr size_t kKeptColumns = 8;

constexpr const char *kKeptTexts = "kept pyarrow texts";

// The extension module's list, made on first use and kept for the process.
TextsCache &kept_texts() {
    if (!is_own(kKeptTexts))
        keep_own(kKeptTexts, py::capsule(new TextsCache(), [](void *kept) {
                     delete static_cast<TextsCache *>(kept);
                 }));
    return *py::reinterpret_borrow<py::capsule>(own(kKeptTexts)).get_pointer<TextsCache>();
}

void forget_texts(py::handle weakref) {
    TextsCache dropped;  // released after the list is mended
    TextsCache &cache = kept_texts();
    for (auto it = cache.begin(); it != cache.end();) {
        if ((*it)->array_ref.ptr() == weakref.ptr()) {
            dropped.push_back(std::move(*it));
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<const ArrowTexts> code_rows(const std::vector<TextChunk> &chunks, py::ssize_t n,
                                            const py::object &missing_value) {
    auto out = std::make_shared<ArrowTexts>();
    out->codes = as_array(zh::imports().numpy.empty()(n, py::arg("dtype") = "int32"));
    auto *codes = static_cast<int32_t *>(out->codes.mutable_data());
    TextCoder coder;
    py::ssize_t at = 0;
    for (const TextChunk &chunk : chunks) {
        code_chunk(chunk, coder, codes + at);
        at += chunk.rows();
    }
    std::vector<py::object> &values = coder.texts();
    for (py::ssize_t i = 0; i < n; ++i) {
        if (codes[i] >= 0) continue;
        if (out->missing_code < 0) {
            out->missing_code = static_cast<int32_t>(values.size());
            values.push_back(missing_value);
        }
        codes[i] = out->missing_code;
    }
    out->values = object_array(values);
    out->missing_is_null = !coder.missing_entry;
    return out;
}

}  // namespace

namespace {
// The object the plain reading of a column of pyarrow texts holds for a
// missing value: pyarrow's conversion gives None for texts and a category
// for a dictionary, read as NaN; pandas' string dtype holds its NA.
py::object missing_object(const py::object &column, bool dictionary) {
    if (dictionary) return py::float_(std::numeric_limits<double>::quiet_NaN());
    if (is_arrow_dtype(column.attr("dtype"))) return py::none();
    return zh::import_attr("pandas", "NA");
}
}  // namespace

std::shared_ptr<const ArrowTexts> read_arrow_texts(const py::object &column) {
    if (!is_arrow_text_column(column)) return nullptr;
    const bool series = py::isinstance(column, zh::imports().pandas.Series());
    py::object array = series ? column.attr("array") : column;
    py::object arrow = zh::imports().pyarrow.array()(array);
    const bool dictionary = is_dictionary_type(arrow.attr("type"));
    std::vector<TextChunk> chunks;
    py::ssize_t n = 0;
    for (const py::object &chunk : arrow::chunks_of(arrow)) {
        chunks.emplace_back(chunk, dictionary);
        n += chunks.back().rows();
    }
    if (n != static_cast<py::ssize_t>(py::len(column)))
        raise(PyExc_ValueError, "a pyarrow column's data does not match its rows");
    std::vector<uintptr_t> signature;
    for (const TextChunk &chunk : chunks) chunk.signature(signature);
    TextsCache &cache = kept_texts();
    for (size_t k = 0; k < cache.size(); ++k) {
        std::shared_ptr<KeptTexts> entry = cache[k];
        if (PyWeakref_GetObject(entry->array_ref.ptr()) != array.ptr() ||
            entry->signature != signature)
            continue;
        cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(k));
        cache.push_back(entry);  // the most recently used last
        return entry->texts;
    }
    std::shared_ptr<const ArrowTexts> texts =
        code_rows(chunks, n, missing_object(column, dictionary));
    PyObject *ref = PyWeakref_NewRef(array.ptr(), py::cpp_function(&forget_texts).ptr());
    if (!ref) {
        clear_expected(PyExc_TypeError);  // an array that takes no weak reference: not kept
        return texts;
    }
    auto entry = std::make_shared<KeptTexts>(
        KeptTexts{steal(ref), std::move(chunks), std::move(signature), texts});
    TextsCache dropped;
    if (cache.size() >= kKeptColumns) {
        dropped.push_back(std::move(cache.front()));
        cache.erase(cache.begin());
    }
    cache.push_back(std::move(entry));
    return texts;
}

void ArrowTexts::mark_missing(uint8_t *out) const {
    if (missing_code < 0) return;  // no row misses a value
    const int32_t *code = code_data();
    for (py::ssize_t i = 0; i < size(); ++i)
        if (code[i] == missing_code) out[i] = 1;
}

void ArrowTexts::map_codes(const std::function<void(const ColumnView &, int32_t *)> &of_values,
                           int32_t *out) const {
    ColumnView view(zh::imports().pandas.Series()(values, py::arg("dtype") =
                                                              zh::imports().builtins.object()));
    std::vector<int32_t> answers(static_cast<size_t>(view.size()));
    of_values(view, answers.data());
    const int32_t *code = code_data();
    const auto k = static_cast<int32_t>(answers.size());
    for (py::ssize_t i = 0; i < size(); ++i) {
        if (code[i] < 0 || code[i] >= k) raise(PyExc_ValueError, "a text's code lies outside the column's texts");
        out[i] = answers[static_cast<size_t>(code[i])];
    }
}

}  // namespace zh
