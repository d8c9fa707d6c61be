#include "daemon.h"

int main(int argc, char **argv) { return kervupnp_main(argc, argv); }
