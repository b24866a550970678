/*
 * Passes the arguments to qob_main, which never returns, so main needs no status.
 */
#include "front/dispatch.h"

int main(int argc, char** argv) { qob_main(argc, argv); }
