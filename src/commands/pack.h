// P: pack an archive into a new file without deleted or replaced entries.
#pragma once

// command: "P" and the modifier letters (P again, E, ., q).
void run_pack(const char* archive, const char* command);
