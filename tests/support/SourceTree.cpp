// Every program that links the test support knows where the source tree is, so a test finds its
// fixtures from any working directory, run by CTest or by hand: TESSARYN_SOURCE_DIR is set to the
// tree the program was built from unless the caller set it.
#include <cstdlib>

namespace {

struct SourceTree {
    SourceTree() { ::setenv("TESSARYN_SOURCE_DIR", TESSARYN_BUILT_FROM, 0); }
};

const SourceTree sourceTree;

}  // namespace
