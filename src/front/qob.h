// The front end: argument prompt, command checks, dispatch, and the state it
// publishes for the whole run.
#pragma once

#include <cstdint>

// The fixed texts of the command line.
extern const char version_text[];
extern const char usage_text[];
extern const char novice_words[];

// First position in list at which word is a prefix of the text that
// follows, or -1.
int word_index(const char* list, const char* word);

// The whole program: never returns.
[[noreturn]] void qob_main(int argc, char** argv);
