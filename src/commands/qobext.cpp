// Placeholder until the command is built: answered as "f" is.
#include "commands/qobext.h"

#include <cstdio>

#include "front/prterror.h"
#include "front/qob.h"

void qobext(const char*, const char*) {
  std::fputs(usage_text, stderr);
  end_run(1);
}
