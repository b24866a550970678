// Placeholder until the command is built: answered as "f" is.
#include "commands/qobpack.h"

#include <cstdio>

#include "front/prterror.h"
#include "front/qob.h"

void qobpack(const char*, const char*) {
  std::fputs(usage_text, stderr);
  end_run(1);
}
