/*
 * Each directory is the value of its environment variable when that is set and not empty, and
 * otherwise a macro fixed at compile time.
 */
#include "tests/support/build_paths.h"

#include <cstdlib>

namespace testsupport {

namespace {

std::string FromEnvironment(const char* name, const char* configured) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : configured;
}

}  // namespace

std::string SourceDir() { return FromEnvironment("KX_SOURCE_DIR", KX_CONFIGURED_SOURCE_DIR); }
std::string BuildDir() { return FromEnvironment("KX_BUILD_DIR", KX_CONFIGURED_BUILD_DIR); }

}  // namespace testsupport
