// Start-up steps of the agent's subsystems that are called by init_cpe and main.
#pragma once

int init_event_list();
int init_changed_param_name_list();
int init_object_tree();
int init_stun_conf();
int init_dldiag_info();
int init_uldiag_info();
int init_udpdiag_info();
int init_iv();
int init_timer();
int init_request();
int init_unfinished_task();
int init_download_phase2();
int init_CLI();
int init_CRS();
int init_stun();
// Runs the event loop; returns only when it cannot start.
int init_event();
