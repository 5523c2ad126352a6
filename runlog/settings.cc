#include "runlog/settings.h"

ShellSettings g_settings;
