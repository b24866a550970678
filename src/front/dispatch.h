// Running one command line: the command it names, and the follow-ups that
// command asks for.
#pragma once

// The whole program: never returns.
[[noreturn]] void qob_main(int argc, char** argv);
