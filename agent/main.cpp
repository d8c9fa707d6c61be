#include "init.h"

int main(int argc, char **argv) { return cpe_agent_main(argc, argv); }
