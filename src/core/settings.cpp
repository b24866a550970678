#include "core/settings.h"

int16_t quiet_level = 0;
