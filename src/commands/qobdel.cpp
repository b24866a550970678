// Placeholder until the command is built: answered as "f" is.
#include "commands/qobdel.h"

#include <cstdio>

#include "front/prterror.h"
#include "front/qob.h"

void qobdel(const char*, const char*, int) {
  std::fputs(usage_text, stderr);
  end_run(1);
}
