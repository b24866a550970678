// The help screen ("h") and the paged extended help ("H").
#pragma once

// Shows the two help screens; ends the run with status 1.
[[noreturn]] void show_help();

// Shows the five pages; command begins with "H" and may give the page length.
// Ends the process with status 0 and no closing line.
[[noreturn]] void show_extended_help(const char* command);

// Waits for Return when a person is at the console (standard input and output
// both terminals); end of input ends the run with status 0, a break with
// status 2.
void pause_for_return();
