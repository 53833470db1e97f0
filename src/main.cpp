/*
 * Starts the program by handing control to run, which never returns.
 */
#include "lib/shell.h"

int main() { run(); }
