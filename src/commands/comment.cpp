// Placeholder until the command is built: answered as "f" is.
#include "commands/comment.h"

#include <cstdio>

#include "front/prterror.h"
#include "front/qob.h"

void comment(const char*, const char*) {
  std::fputs(usage_text, stderr);
  end_run(1);
}
