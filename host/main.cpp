/*
 * Hands control to run, which does not return, so the exit code is decided there.
 */
#include "host/run.h"

int main() {
  tarvelo::run();
}
