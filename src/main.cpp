/*
 * Hands control to run; returning from it gives exit status 0.
 */
#include "lib/run.h"

int main() { halverd::lib::run(); }
