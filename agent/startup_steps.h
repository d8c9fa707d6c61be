// Start-up steps of subsystems that are not built yet (see startup_steps.cpp), and the
// headers of those that are.
#pragma once

#include "CLI.h"
#include "conn_req_server.h"
#include "stun_client.h"
#include "stun_conf.h"

int init_dldiag_info();
int init_uldiag_info();
int init_udpdiag_info();
