/*
 * Defines the global g_settings object, which exists for the whole program run.
 */
#include "shell/settings.h"

ShellSettings g_settings;
