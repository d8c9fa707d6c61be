// The headers of the start-up steps that live in the subsystems.
#pragma once

#include "CLI.h"
#include "conn_req_server.h"
#include "diag_info.h"
#include "stun_client.h"
#include "stun_conf.h"
