// What to list instead of a column whose Spark type can be learned neither as
// numbers nor as categories, shared by the batch learner's door and the
// column statistics.
#pragma once

#include <string>

namespace zh {

// Of a Spark type (its simple string) whose values cannot be grouped and
// kept as categories (Spark cannot group a map; a binary value or an array is
// no category key): what to list instead. Empty for every other type.
inline std::string unlearnable_type_advice(const std::string &kind) {
    if (kind.rfind("map<", 0) == 0)
        return "Spark cannot group and count its values as categories: leave it out of feature_columns, or "
               "list a column of text made from it (F.to_json(...)) instead";
    if (kind.rfind("array<", 0) == 0)
        return "its values cannot be kept as categories: leave it out of feature_columns, or list a column "
               "of text made from it (F.to_json(...) or F.concat_ws(...)) instead";
    if (kind == "binary")
        return "its values cannot be kept as categories: list a column of text made from it (F.hex(...) or "
               "F.base64(...)) instead, or leave it out of feature_columns";
    return {};
}

}  // namespace zh
