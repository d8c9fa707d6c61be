/*
 * Passes the arguments to diskprep_main() and returns its status.
 */
#include "diskprep.h"

int main(int argc, char **argv) { return diskprep::diskprep_main(argc, argv); }
