// Batch correlation utilities: the attributes correlated with a protected
// attribute (CorrelationUtils) and the mapping of its majority and minority
// groups onto those attributes (MappingUtils), computed on Spark.
#include "elmquay.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"

namespace elmquay {

py::object current_milli_time() { return zh::own_global("DateUtil").attr("current_milli_time")(); }

}  // namespace elmquay

PYBIND11_MODULE(elmquay, m) {
    namespace py = pybind11;
    zh::bind_own_module(m);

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

    m.attr("logging") = zh::imports().logging();
    m.attr("np") = zh::imports().numpy();
    m.attr("mean") = zh::imports().statistics.mean();
    m.attr("stdev") = zh::imports().statistics.stdev();
    m.attr("itemgetter") = zh::imports().operator_.itemgetter();
    m.attr("constants") = zh::imports().fairness_constants();
    m.attr("DateUtil") =
        zh::imports().date_util.DateUtil();
    m.attr("SQLUtils") =
        zh::imports().sql_utils.SQLUtils();

    zh::make_logger(m);

    m.attr("MODEL_ACCURACY_THRESHOLD") = 0.75;
    m.attr("CORRELATION_COEFFICIENT_THRESHOLD") = 0.15;
    m.attr("CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD") = 0.6;
    m.attr("BINS_COUNT") = 10;

    elmquay::add_correlation_utils(m);
    elmquay::add_mapping_utils(m);
}
