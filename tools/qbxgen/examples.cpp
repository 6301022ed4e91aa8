#include "qbxgen/examples.h"

namespace qbxgen {

std::vector<ExampleFile> build_examples() { return {}; }

}  // namespace qbxgen
