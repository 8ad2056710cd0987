// Batch correlation utilities: the attributes correlated with a protected
// attribute (CorrelationUtils) and the mapping of its majority and minority
// groups onto those attributes (MappingUtils), computed on Spark.
#include "elmquay.hpp"

#include "python/imports.hpp"

namespace elmquay {

namespace {
PyObject *g_module = nullptr;
}

py::handle module() { return g_module; }

py::object global(const char *name) { return zh::module_global(g_module, name); }

py::object current_milli_time() { return global("DateUtil").attr("current_milli_time")(); }

}  // namespace elmquay

PYBIND11_MODULE(elmquay, m) {
    namespace py = pybind11;
    m.inc_ref();  // the module lives for the whole process
    elmquay::g_module = m.ptr();

    // Spark is optional at import time: without it the module still loads,
    // and an operation that needs a missing name fails with NameError.
    zh::import_guarded(m, {
        {"pyspark.ml.classification", "LogisticRegression", "LogisticRegression"},
        {"pyspark.ml.feature", "StringIndexer", "StringIndexer"},
        {"pyspark.ml.feature", "VectorAssembler", "VectorAssembler"},
        {"pyspark.ml.feature", "StandardScaler", "StandardScaler"},
        {"pyspark.ml.feature", "QuantileDiscretizer", "QuantileDiscretizer"},
        {"pyspark.ml.regression", "LinearRegression", "LinearRegression"},
        {"pyspark.ml", "Pipeline", "Pipeline"},
        {"pyspark.sql.functions", nullptr, "F"},
    });

    m.attr("logging") = zh::import("logging");
    m.attr("np") = zh::import("numpy");
    m.attr("mean") = zh::import_attr("statistics", "mean");
    m.attr("stdev") = zh::import_attr("statistics", "stdev");
    m.attr("itemgetter") = zh::import_attr("operator", "itemgetter");
    m.attr("constants") = zh::import("zerin_halvo_utils.fairness.batch.utils.constants");
    m.attr("DateUtil") =
        zh::import_attr("zerin_halvo_utils.fairness.batch.utils.date_util", "DateUtil");
    m.attr("SQLUtils") =
        zh::import_attr("zerin_halvo_utils.fairness.batch.utils.sql_utils", "SQLUtils");

    zh::make_logger(m);

    m.attr("MODEL_ACCURACY_THRESHOLD") = 0.75;
    m.attr("CORRELATION_COEFFICIENT_THRESHOLD") = 0.15;
    m.attr("CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD") = 0.6;
    m.attr("BINS_COUNT") = 10;

    elmquay::add_correlation_utils(m);
    elmquay::add_mapping_utils(m);
}
