// P: pack an archive into a new file without deleted or replaced entries.
#pragma once

void qobpack(const char* archive, const char* command);
