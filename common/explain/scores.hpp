// The explainers' wording of the class probabilities a scoring returns.
#pragma once

#include <string>

namespace zh {

// The shape one probability per class for each of `rows` scored rows takes:
// "shape (rows, classes) = (5, number of classes)".
inline std::string class_probabilities_shape(const std::string &rows) {
    return "shape (rows, classes) = (" + rows + ", number of classes)";
}

}  // namespace zh
