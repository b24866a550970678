// Up to four independent directory searches for ordinary files.
#pragma once

constexpr int find_slots = 4;

// what 0: stores pattern in the slot and returns null.  what 1: the next path
// of the slot's search, or null at its end; the path lives in the slot's
// buffer until the next call on that slot.
char* nextfile(int what, const char* pattern, int slot);
