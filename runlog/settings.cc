#include "runlog/settings.h"

namespace runlog {

ShellSettings g_settings;

}  // namespace runlog
