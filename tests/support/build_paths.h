// Where the tests find the source tree and the build tree: the variables
// KX_SOURCE_DIR and KX_BUILD_DIR when they are set (CTest sets them), else the
// two directories of the configuration the tests were built in, so that a test
// program run by hand from the build directory finds its data as well.
#ifndef KX_TESTS_SUPPORT_BUILD_PATHS_H_
#define KX_TESTS_SUPPORT_BUILD_PATHS_H_

#include <string>

namespace testsupport {

std::string SourceDir();
std::string BuildDir();

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_BUILD_PATHS_H_
