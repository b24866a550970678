// Placeholder until the command is built: answered as "f" is.
#include "commands/qobadd.h"

#include <cstdio>

#include "front/prterror.h"
#include "front/qob.h"

void qobadd(const char*, int, char**, const char*) {
  std::fputs(usage_text, stderr);
  end_run(1);
}
