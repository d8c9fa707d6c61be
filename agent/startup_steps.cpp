// Start-up steps of subsystems that are not built yet. Each answers success, so the agent
// keeps its fixed start-up order.
#include "startup_steps.h"

int init_dldiag_info() { return 0; }
int init_uldiag_info() { return 0; }
int init_udpdiag_info() { return 0; }
