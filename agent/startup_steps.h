// Start-up steps of subsystems that are not built yet (see startup_steps.cpp).
#pragma once

int init_stun_conf();
int init_dldiag_info();
int init_uldiag_info();
int init_udpdiag_info();
int init_CLI();
int init_CRS();
int init_stun();
