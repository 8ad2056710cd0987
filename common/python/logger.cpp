#include "python/logger.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"

namespace zh {

py::object logger() { return own_global("logger"); }

bool log_enabled(int level) { return truthy(logger().attr("isEnabledFor")(level)); }

void log_info_text(const py::handle &message) { logger().attr("info")(message); }

void log_debug_text(const py::handle &message) { logger().attr("debug")(message); }

}  // namespace zh
