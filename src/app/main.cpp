/*
 * Passes the process's arguments to OstrelMain and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return OstrelMain(argc, argv); }
