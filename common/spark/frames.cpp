#include "spark/frames.hpp"
#include "spark/columns.hpp"

#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/names.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/dtypes.hpp"

#include <cmath>
#include <string>

namespace zh {

namespace {

// name.lower() for a text, the name itself otherwise.
py::object folded(const py::handle &name) {
    if (!PyUnicode_Check(name.ptr())) return py::reinterpret_borrow<py::object>(name);
    return name.attr("lower")();
}

std::string quoted_list(const py::list &names) {
    std::string out;
    size_t i = 0, n = names.size();
    for (py::handle name : names) {
        if (i > 0) out += i + 1 == n ? " and " : ", ";
        out += message_repr(name);
        ++i;
    }
    return out;
}

}  // namespace

void require_spark_frame(const py::handle &value, const char *arg_name) {
    py::handle spark_frame = imports().spark_sql.DataFrame();
    if (is_instance(value, spark_frame)) return;
    std::string message =
        std::string(arg_name) + " must be a Spark DataFrame (pyspark.sql.DataFrame); got ";
    py::handle pandas_frame = imports().pandas.DataFrame.if_present();
    if (pandas_frame && is_instance(value, pandas_frame))
        raise(PyExc_TypeError, message + "pandas DataFrame: spark.createDataFrame(frame) makes one");
    // Another object that selects columns as a frame does (a Spark Connect
    // frame, a stand-in) is taken as one.
    if (!value.is_none() && optional_attr(value, "select")) return;
    raise(PyExc_TypeError, message + type_name(value));
}

void require_classic_spark_frame(const py::handle &value, const char *arg_name) {
    require_spark_frame(value, arg_name);
    py::handle type = reinterpret_cast<PyObject *>(Py_TYPE(value.ptr()));
    py::object module = optional_attr(type, "__module__");
    std::string module_name = module && PyUnicode_Check(module.ptr()) ? str_of(module) : std::string();
    if (module_name.rfind("pyspark.sql.connect", 0) == 0)
        raise(PyExc_TypeError, std::string(arg_name) + " must be a classic Spark DataFrame (pyspark.sql.DataFrame); got a " +
                                   "Spark Connect frame (" + module_name + "." + type_name(value) +
                                   "), whose work cannot run here: build the frame from a classic SparkSession "
                                   "(SparkSession.builder without .remote(...))");
    // A session that was stopped can run no job: its context has let go of
    // the JVM (a stand-in without a session is left to its own errors).
    py::object session = optional_attr(value, "sparkSession");
    py::object context = session ? optional_attr(session, "_sc") : py::object();
    py::object jvm_context = context && !context.is_none() ? optional_attr(context, "_jsc") : py::object();
    if (jvm_context && jvm_context.is_none())
        raise(PyExc_ValueError, std::string(arg_name) + " belongs to a Spark session that has been stopped " +
                                    "(spark.stop()): create the frame again from an active SparkSession");
}

bool case_sensitive_names(const py::handle &frame) {
    py::object session = optional_attr(frame, "sparkSession");
    if (!session) return false;
    py::object value = session.attr("conf").attr("get")("spark.sql.caseSensitive", "false");
    return PyUnicode_Check(value.ptr()) && folded(value).equal(py::str("true"));
}

void require_spark_columns(const py::handle &frame, const py::handle &wanted, const char *arg_name,
                           const char *frame_name) {
    py::handle analysis_error = imports().spark_errors.AnalysisException();
    // A frame that does not list its columns (a stand-in) is left to its own errors.
    py::object columns = optional_attr(frame, "columns");
    if (!columns || !PyList_Check(columns.ptr())) return;
    require_names(wanted, columns, arg_name, frame_name, "columns", analysis_error.ptr());
    const bool sensitive = case_sensitive_names(frame);
    // Column names as Spark's analyser compares them -> the columns so named.
    py::dict by_key;
    for (py::handle column : columns) {
        py::object key = sensitive ? py::reinterpret_borrow<py::object>(column) : folded(column);
        py::object same = by_key.attr("setdefault")(key, py::list());
        same.attr("append")(column);
    }
    py::object it = names_iterator(wanted);
    while (py::object name = next_item(it)) {
        py::list same = by_key[sensitive ? name : folded(name)];
        if (same.size() < 2) continue;
        std::string message = std::string(arg_name) + " names " + message_repr(name) + ", which matches the columns " +
                              quoted_list(same) + " of " + frame_name + ": ";
        bool repeated = true;
        for (py::handle column : same) repeated = repeated && column.equal(same[0]);
        message += repeated ? std::string("the frame repeats the column; select or rename one of them")
                            : std::string("Spark compares column names without regard to case unless "
                                          "spark.sql.caseSensitive is set; rename one of them, or set "
                                          "spark.sql.caseSensitive to true");
        raise(analysis_error, message);
    }
}

namespace {

// The powers of two that a float holds, 2**-149 to 2**127, each as the
// double its shortest text spells (written_double): a literal array of
// Spark, element 1 for 2**-149.
py::object written_powers_of_two(const py::handle &functions) {
    py::list powers;
    for (int exponent = -149; exponent <= 127; ++exponent) {
        const float power = std::ldexp(1.0f, exponent);
        powers.append(functions.attr("lit")(written_double(reinterpret_cast<const char *>(&power), 4)));
    }
    return functions.attr("array")(*powers);
}

// A FloatType column as the double that each float's shortest text spells
// (written_double in values/dtypes.hpp, the checks' own reading).
// Spark's cast of a float to a string writes that text for the normal floats
// below 2**24 but for some powers of two, whose JVM text carries a digit
// more (1.17549435E-38 for 2**-126, whose shortest text is 1.1754944e-38):
// a float's neighbour below lies nearer than its neighbour above, which the
// JVM's digit search does not take into account. For the other floats
// (whole numbers from 2**24 on, subnormal ones) the JVM's text may carry a
// digit more too (227112864 for 2.2711286e8), so the fewest significant
// digits that read back as the float are found, one count after the other.
// A power of two, in any range, is read as the number of our own rule.
py::object written_float(const py::object &column) {
    py::handle functions = imports().spark_functions();
    py::object widened = column.attr("cast")("double");
    py::list candidates;
    for (int digits = 1; digits <= 9; ++digits) {
        py::object format = py::str("%." + std::to_string(digits - 1) + "e");
        py::object text = functions.attr("format_string")(format, widened);
        py::object candidate = text.attr("cast")("double");
        py::object same = candidate.attr("cast")("float").attr("__eq__")(column);
        candidates.append(functions.attr("when")(same, candidate));
    }
    candidates.append(widened);
    py::object magnitude = functions.attr("abs")(column);
    py::object plain = magnitude.attr("__lt__")(16777216.0).attr("__and__")(
        magnitude.attr("__ge__")(1.1754943508222875e-38));
    // |f| is 2**e exactly when it equals 2.0 ** round(log2(|f|)) (a power
    // of two is exact in the double pow gives).
    py::object widened_magnitude = functions.attr("abs")(widened);
    py::object exponent = functions.attr("round")(functions.attr("log2")(widened_magnitude));
    py::object power = functions.attr("pow")(functions.attr("lit")(2.0), exponent);
    py::object of_two = widened_magnitude.attr("__eq__")(power).attr("__and__")(
        exponent.attr("between")(-149, 127));
    py::object index = exponent.attr("cast")("int").attr("__add__")(150);
    py::object written_power = functions.attr("element_at")(written_powers_of_two(functions), index)
                                   .attr("__mul__")(functions.attr("signum")(widened));
    return functions.attr("when")(of_two, written_power)
        .attr("when")(plain, column.attr("cast")("string").attr("cast")("double"))
        .attr("otherwise")(functions.attr("coalesce")(*candidates));
}

}  // namespace

py::object written_floats(const py::object &frame, const py::object &names) {
    py::handle float_type = imports().spark_types.FloatType();
    py::object out = frame;
    for (py::handle field : frame.attr("schema").attr("fields")) {
        py::object name = field.attr("name");
        if (!is_instance(field.attr("dataType"), float_type) || !contains(names, name)) continue;
        out = out.attr("withColumn")(name, written_float(spark_col(name)));
    }
    return out;
}

}  // namespace zh
