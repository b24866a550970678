// D, U, g: delete and undelete stored files, set generation limits.
#pragma once

// mode: 1 delete, 0 undelete, 2 generation settings.
void qobdel(const char* archive, const char* command, int mode);
