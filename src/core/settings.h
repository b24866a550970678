// The run-wide settings: what the command line sets once and every layer
// reads.  Nothing else of a run lives at file scope here.
#pragma once

#include <cstdint>

// How much prterror (core/report.h) hides: raised by one for each "q"
// modifier, each step hiding one more severity (1 messages, 2 warnings too,
// 3 non-fatal errors too).  0 at the start of a run.
extern int16_t quiet_level;
