// Placeholder until the command is built: answered as "f" is.
#include "commands/qoblist.h"

#include <cstdio>

#include "front/prterror.h"
#include "front/qob.h"

void qoblist(char**, char*, int) {
  std::fputs(usage_text, stderr);
  end_run(1);
}

uint16_t compression_factor(uint32_t, uint32_t) { return 0; }
