// a, u, T: add, update, freshen and move files into an archive; set its date.
#pragma once

// archive has its default extension; files are count file arguments.
// Returns after a run without errors; ends the run itself otherwise.
void qobadd(const char* archive, int count, char** files, const char* command);
