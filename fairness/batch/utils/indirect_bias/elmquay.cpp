// Batch correlation utilities: the attributes correlated with a protected
// attribute (CorrelationUtils) and the mapping of its majority and minority
// groups onto those attributes (MappingUtils), computed on Spark.
#include "elmquay.hpp"
#include "elmquay_docs.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "checks/constraint_kinds.hpp"
#include "spark/columns.hpp"

namespace elmquay {

py::object current_milli_time() { return zh::own_global("DateUtil").attr("current_milli_time")(); }

py::object value_present(const py::handle &column, const py::handle &type_name) {
    py::object col = zh::spark_col(column);
    py::object present = col.attr("isNotNull")();
    if (zh::is_floating_type(type_name))
        present = present & ~zh::own_global("F").attr("isnan")(col);
    return present;
}

void raise_reason(py::error_already_set &e, const py::handle &reason) {
    const std::string text(zh::utf8(reason));
    py::raise_from(e, PyExc_ValueError, text.c_str());
    zh::raise_pending("raise_from");
}

}  // namespace elmquay

PYBIND11_MODULE(elmquay, m) {
    namespace py = pybind11;
    m.doc() = docs::kModule;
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
