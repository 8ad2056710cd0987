// Arrow record batches read natively (brenhold_arrow.hpp): the checks of a
// batch, of its arrays and of their buffers, and the reading of a column's
// values, for the one pass and for the column sketches.
#include "brenhold_arrow.hpp"
#include "brenhold_sketch.hpp"
#include "python/errors.hpp"
#include "python/text_forms.hpp"
#include "python/import_cache.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenhold {
namespace {

// Sizes read from an Arrow array are checked before they are used: a sum or
// product that does not fit in 64 bits is a malformed array, not a wrapped
// number.
int64_t checked_add(int64_t a, int64_t b, const std::string &what) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) zh::raise(PyExc_ValueError, what + ": Arrow sizes beyond 64 bits");
    return r;
}
int64_t checked_mul(int64_t a, int64_t b, const std::string &what) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) zh::raise(PyExc_ValueError, what + ": Arrow sizes beyond 64 bits");
    return r;
}

// An int that pyarrow reports (a length, an offset, a size) as int64.
int64_t arrow_int(const py::handle &value, const std::string &what) {
    if (!PyLong_Check(value.ptr())) zh::raise(PyExc_TypeError, what + " must be an int");
    int overflow = 0;
    long long v = zh::check_value(PyLong_AsLongLongAndOverflow(value.ptr(), &overflow));
    if (overflow) zh::raise(PyExc_ValueError, what + " is beyond 64 bits");
    return v;
}

// Runs pyarrow's own validation (`validate(full=...)`) of a batch or an
// array; what pyarrow refuses becomes a ValueError naming `what`.
void validated(const py::handle &object, bool full, const std::string &what) {
    py::handle arrow_error = zh::imports().pyarrow_lib.ArrowException();
    try {
        object.attr("validate")(py::arg("full") = full);
    } catch (py::error_already_set &e) {
        if (!e.matches(arrow_error) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_IndexError)) throw;
        std::string message = what + " is not valid Arrow data: " + zh::str_of(e.value());
        py::raise_from(e, PyExc_ValueError, message.c_str());
        zh::raise_pending();
    }
}

// What pyarrow's full validation is run on for an array: an extension-typed
// array's storage, which holds all its buffers (pyarrow cannot fully validate
// every extension array itself, and refuses some sound ones without a reason).
py::object validation_subject(const py::object &array) {
    if (zh::is_instance(array, zh::imports().pyarrow.ExtensionArray())) return array.attr("storage");
    return array;
}

}  // namespace

BatchShape checked_batch(const py::object &batch, const std::string &which) {
    py::handle batch_cls = zh::imports().pyarrow.RecordBatch();
    if (Py_TYPE(batch.ptr()) != reinterpret_cast<PyTypeObject *>(batch_cls.ptr()))
        zh::raise(PyExc_TypeError, which + " must be a pyarrow.RecordBatch, not " + Py_TYPE(batch.ptr())->tp_name);
    validated(batch, false, which);
    BatchShape shape;
    shape.columns = arrow_int(batch.attr("num_columns"), which + ": the number of columns");
    shape.rows = arrow_int(batch.attr("num_rows"), which + ": the number of rows");
    return shape;
}

namespace {

// Only pyarrow's own arrays are read: an object that merely looks like one
// could hand out the addresses of memory that it frees while they are read.
void require_arrow_array(const py::handle &array, const std::string &what) {
    py::handle array_cls = zh::imports().pyarrow.Array();
    const char *type = Py_TYPE(array.ptr())->tp_name;
    if (!zh::is_instance(array, array_cls) || std::strncmp(type, "pyarrow.lib.", 12) != 0)
        zh::raise(PyExc_TypeError, what + " must be a pyarrow array, not " + type);
}

// Offsets into the buffers are never negative, in the array and in every
// array it is made of (pyarrow's validation takes a negative offset for a
// small one). Nested types whose parts the reader does not know are refused.
void require_sound_offsets(const py::handle &array, const std::string &what, int depth = 0) {
    py::handle types = zh::imports().pyarrow.types();
    if (depth > 64) zh::raise(PyExc_ValueError, what + ": Arrow types nested too deeply");
    require_arrow_array(array, what);
    if (arrow_int(array.attr("offset"), what + ": the offset") < 0)
        zh::raise(PyExc_ValueError, what + ": an Arrow array with a negative offset");
    py::object type = array.attr("type");
    auto is = [&](const char *test) { return zh::truthy(types.attr(test)(type)); };
    if (is("is_dictionary")) {
        require_sound_offsets(array.attr("indices"), what, depth + 1);
        require_sound_offsets(array.attr("dictionary"), what, depth + 1);
    } else if (is("is_map")) {
        require_sound_offsets(array.attr("keys"), what, depth + 1);
        require_sound_offsets(array.attr("items"), what, depth + 1);
    } else if (is("is_list") || is("is_large_list") || is("is_fixed_size_list")) {
        require_sound_offsets(array.attr("values"), what, depth + 1);
    } else if (is("is_struct")) {
        int64_t fields = arrow_int(type.attr("num_fields"), what + ": the number of fields");
        for (int64_t i = 0; i < fields; ++i)
            require_sound_offsets(array.attr("field")(py::int_(i)), what, depth + 1);
    } else if (zh::is_instance(array, zh::imports().pyarrow.ExtensionArray())) {
        require_sound_offsets(array.attr("storage"), what, depth + 1);
    } else if (is("is_nested") || is("is_union")) {
        zh::raise(PyExc_TypeError, what + " has the Arrow type " + zh::str_of(type) +
                                       ", which the reader does not take");
    }
}

}  // namespace

ArrowColumn::ArrowColumn(const py::object &array, uint8_t wants, const std::string &what) : array_(array) {
    require_arrow_array(array, what);
    length_ = arrow_int(array.attr("__len__")(), what + ": the length");
    if (!wants) {
        kind_ = Unused;
        return;
    }
    flag_only_ = wants == kIntegerFlag;
    std::string type = zh::str_of(array.attr("type"));
    offset_ = arrow_int(array.attr("offset"), what + ": the offset");
    if (offset_ < 0 || length_ < 0) zh::raise(PyExc_ValueError, what + ": an Arrow array with a negative offset or length");
    static const std::pair<const char *, Kind> kinds[] = {
        {"int8", I8},    {"int16", I16},   {"int32", I32},   {"int64", I64},
        {"uint8", U8},   {"uint16", U16},  {"uint32", U32},  {"uint64", U64},
        {"float", F32},  {"double", F64},  {"bool", Bool},   {"string", Text},
        {"large_string", LargeText},       {"null", Null}};
    kind_ = Other;
    for (const auto &[name, kind] : kinds)
        if (type == name) kind_ = kind;
    if (kind_ == Null) return;
    if (kind_ == Other && wants == kRaw) return;
    if (kind_ == Other) {
        require_sound_offsets(array, what);
        validated(validation_subject(array), true, what);
        // Timestamps with a zone (Spark's TimestampType, in the session's
        // zone) as the wall times there, without the zone: the values the
        // driver's categories hold (toPandas gives them so).
        py::object zone = py::getattr(array.attr("type"), "tz", py::none());
        py::object read = zone.is_none() ? array : zh::imports().pyarrow_compute.local_timestamp()(array);
        values_ = read.attr("to_pylist")();
        if (!PyList_CheckExact(values_.ptr()) || PyList_GET_SIZE(values_.ptr()) != length_)
            zh::raise(PyExc_ValueError, what + ": pyarrow gave a column of another length");
        return;
    }
    // The buffer objects are held for as long as their addresses are read.
    buffers_ = array.attr("buffers")();
    if (!PyList_CheckExact(buffers_.ptr())) zh::raise(PyExc_TypeError, what + ": pyarrow gave buffers that are no list");
    Py_ssize_t needed = (kind_ == Text || kind_ == LargeText) ? 3 : 2;
    if (PyList_GET_SIZE(buffers_.ptr()) < needed) zh::raise(PyExc_ValueError, what + ": an Arrow column without its buffers");
    // Every buffer is checked to hold what the rows read of it.
    int64_t end = checked_add(offset_, length_, what);
    int64_t size = 0;
    validity_ = address(PyList_GET_ITEM(buffers_.ptr(), 0), size, what);
    if (validity_ && checked_mul(size, 8, what) < end)
        zh::raise(PyExc_ValueError, what + ": an Arrow validity bitmap too short for the column");
    if (kind_ == Text || kind_ == LargeText) {
        int64_t width = kind_ == Text ? 4 : 8;
        offsets_ = address(PyList_GET_ITEM(buffers_.ptr(), 1), size, what);
        if (length_ > 0 && (!offsets_ || size < checked_mul(checked_add(end, 1, what), width, what)))
            zh::raise(PyExc_ValueError, what + ": an Arrow text column without all its offsets");
        data_ = address(PyList_GET_ITEM(buffers_.ptr(), 2), data_size_, what);
    } else {
        data_ = address(PyList_GET_ITEM(buffers_.ptr(), 1), size, what);
        int64_t bits = kind_ == Bool ? 1 : 8 * element_size();
        if (length_ > 0 && (!data_ || checked_mul(size, 8, what) < checked_mul(end, bits, what)))
            zh::raise(PyExc_ValueError, what + ": an Arrow column without all its data");
    }
    what_ = what;
}

PyObject *ArrowColumn::value(int64_t i) {
    if (kind_ == Unused || kind_ == Null) return Py_NewRef(Py_None);
    if (kind_ == Other) return Py_NewRef(PyList_GET_ITEM(values_.ptr(), i));
    int64_t j = offset_ + i;
    if (validity_ && !((validity_[j >> 3] >> (j & 7)) & 1)) return Py_NewRef(Py_None);
    if (flag_only_) return flag_value();
    PyObject *out = nullptr;
    switch (kind_) {
        case I8: out = PyLong_FromLong(load<int8_t>(j)); break;
        case I16: out = PyLong_FromLong(load<int16_t>(j)); break;
        case I32: out = PyLong_FromLong(load<int32_t>(j)); break;
        case I64: out = PyLong_FromLongLong(load<int64_t>(j)); break;
        case U8: out = PyLong_FromUnsignedLong(load<uint8_t>(j)); break;
        case U16: out = PyLong_FromUnsignedLong(load<uint16_t>(j)); break;
        case U32: out = PyLong_FromUnsignedLong(load<uint32_t>(j)); break;
        case U64: out = PyLong_FromUnsignedLongLong(load<uint64_t>(j)); break;
        case F32: out = PyFloat_FromDouble(static_cast<double>(load<float>(j))); break;
        case F64: out = PyFloat_FromDouble(load<double>(j)); break;
        case Bool: out = Py_NewRef(((data_[j >> 3] >> (j & 7)) & 1) ? Py_True : Py_False); break;
        case Text: {
            int32_t a = load_offset<int32_t>(j), b = load_offset<int32_t>(j + 1);
            out = text(a, b);
            break;
        }
        case LargeText: {
            int64_t a = load_offset<int64_t>(j), b = load_offset<int64_t>(j + 1);
            out = text(a, b);
            break;
        }
        default: break;
    }
    if (!out) zh::raise_pending("reading an Arrow value");
    return out;
}

Held ArrowColumn::held_for(uint8_t wants) const {
    if (kind_ == Unused || kind_ == Null) return Held::Unknown;
    if (kind_ == Other) return Held::Cells;
    if ((wants & kBucketIndexes) && kind_ != F32 && kind_ != F64) return Held::Cells;
    if ((wants & kNumbers) && (kind_ == Bool || kind_ == Text || kind_ == LargeText)) return Held::Cells;
    return Held::Native;
}

void ArrowColumn::add_to(ColumnSketch &sketch) const {
    using T = ColumnSketch::Type;
    if (kind_ == Unused || kind_ == Null) return;
    Kind expected = Other;
    switch (sketch.type()) {
        case T::Byte: expected = I8; break;
        case T::Short: expected = I16; break;
        case T::Integer: expected = I32; break;
        case T::Long: expected = I64; break;
        case T::Float: expected = F32; break;
        case T::Double: expected = F64; break;
        case T::Boolean: expected = Bool; break;
        case T::String: expected = kind_ == LargeText ? LargeText : Text; break;
    }
    if (kind_ != expected) return sketch.set_unreadable();
    auto each = [&](auto add) {
        for (int64_t i = 0; i < length_; ++i)
            if (valid(i)) add(offset_ + i);
    };
    switch (kind_) {
        case I8: return each([&](int64_t j) { sketch.add_whole(load<int8_t>(j)); });
        case I16: return each([&](int64_t j) { sketch.add_whole(load<int16_t>(j)); });
        case I32: return each([&](int64_t j) { sketch.add_whole(load<int32_t>(j)); });
        case I64: return each([&](int64_t j) { sketch.add_whole(load<int64_t>(j)); });
        case F32: return each([&](int64_t j) { sketch.add_float(load<float>(j)); });
        case F64: return each([&](int64_t j) { sketch.add_double(load<double>(j)); });
        case Bool: return each([&](int64_t j) { sketch.add_bool((data_[j >> 3] >> (j & 7)) & 1); });
        case Text:
            return each([&](int64_t j) { sketch.add_text(bytes(load_offset<int32_t>(j), load_offset<int32_t>(j + 1))); });
        case LargeText:
            return each([&](int64_t j) { sketch.add_text(bytes(load_offset<int64_t>(j), load_offset<int64_t>(j + 1))); });
        default: return sketch.set_unreadable();
    }
}

const uint8_t *ArrowColumn::address(PyObject *buffer, int64_t &size, const std::string &what) {
    py::handle buffer_cls = zh::imports().pyarrow.Buffer();
    size = 0;
    if (buffer == Py_None) return nullptr;
    py::handle b(buffer);
    if (!zh::is_instance(b, buffer_cls) || std::strncmp(Py_TYPE(buffer)->tp_name, "pyarrow.lib.", 12) != 0)
        zh::raise(PyExc_TypeError, what + ": pyarrow gave a buffer that is no pyarrow.Buffer");
    size = arrow_int(b.attr("size"), what + ": a buffer size");
    if (size < 0) zh::raise(PyExc_ValueError, what + ": an Arrow buffer of negative size");
    int64_t at = arrow_int(b.attr("address"), what + ": a buffer address");
    if (size > 0 && at == 0) zh::raise(PyExc_ValueError, what + ": an Arrow buffer without memory");
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(at));
}

int64_t ArrowColumn::element_size() const {
    switch (kind_) {
        case I8: case U8: return 1;
        case I16: case U16: return 2;
        case I32: case U32: case F32: return 4;
        default: return 8;
    }
}

void ArrowColumn::refuse_offsets() const {
    zh::raise(PyExc_ValueError, what_ + ": an Arrow text column whose offsets leave its data");
}

PyObject *ArrowColumn::text(int64_t a, int64_t b) {
    std::string_view bytes = this->bytes(a, b);
    if (bytes.empty()) return PyUnicode_FromStringAndSize("", 0);
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
}

// A column read only for whether it holds whole numbers: any present
// value of its kind says as much as its own value (an int for integer
// types, a float for floating-point ones).
PyObject *ArrowColumn::flag_value() {
    switch (kind_) {
        case F32:
        case F64: return PyFloat_FromDouble(0.0);
        case Bool: return Py_NewRef(Py_False);
        case Text:
        case LargeText: return PyUnicode_FromStringAndSize("", 0);
        default: return PyLong_FromLong(0);
    }
}

void sketch_batches(const py::object &batches, std::vector<ColumnSketch> &sketches) {
    zh::imports().pyarrow.RecordBatch();  // pyarrow is needed, whether or not batches come
    auto width = static_cast<int64_t>(sketches.size());
    py::object it = zh::iterator_of(batches, "batches must be an iterable of record batches, not ");
    int64_t index = 0;
    while (py::object batch = zh::next_item(it)) {
        std::string which = "batches: item " + std::to_string(index++);
        BatchShape shape = checked_batch(batch, which);
        // One Spark type in 'types' per column of the batches, in order.
        if (shape.columns != width)
            zh::raise(PyExc_ValueError, which + " has " + std::to_string(shape.columns) +
                                            " columns, but 'types' names the Spark types of " +
                                            std::to_string(width) + " (one per column, in order)");
        for (int64_t c = 0; c < width; ++c) {
            ArrowColumn column(batch.attr("column")(py::int_(c)), kRaw, which + " column " + std::to_string(c));
            if (column.length() != shape.rows)
                zh::raise(PyExc_ValueError, which + ": a record batch whose columns differ in length");
            column.add_to(sketches[static_cast<size_t>(c)]);
        }
    }
}

}  // namespace brenhold
