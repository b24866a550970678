// P: pack an archive into a new file without deleted or replaced entries.
#pragma once

#include "host/files.h"

// command: "P" and the modifier letters (P again, E, ., q).
void run_pack(file_system& fs, const char* archive, const char* command);
