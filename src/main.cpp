/*
 * Hands the process arguments unchanged to run, where the work happens.
 */
#include "lib/run.h"

int main(int argc, char** argv) {
  halverd::lib::run(argc, argv);
}
