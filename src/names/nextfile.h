// Up to four independent directory searches for ordinary files.
#pragma once

constexpr int find_slots = 4;

// what 0: stores pattern in the slot and returns null.  what 1 (pattern is
// ignored): the next path of the slot's search, pattern's directory part as
// the disk spells it followed by the host's name of the file,
// or null at its end.  A pattern that matches nothing is returned once,
// unchanged.  The path lives in the slot's 256-byte buffer until the next
// call on that slot; a path that would not fit is passed over, and a pattern
// of 256 characters or more finds nothing.  A slot outside 0 .. find_slots-1
// gives null.
char* nextfile(int what, const char* pattern, int slot);
