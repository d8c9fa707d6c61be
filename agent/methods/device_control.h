// Reboot, FactoryReset and ScheduleInform: requests the device carries out later. Reboot and
// FactoryReset queue a task that runs when the session has ended; ScheduleInform starts a
// thread that raises "M ScheduleInform" once its delay has passed.
#pragma once

#include <mxml.h>

inline constexpr int SCH_CMD_KEY_SIZE = 33;  // at most 32 characters

struct sch_inform_record {
  int delay = 0;  // seconds
  char command_key[SCH_CMD_KEY_SIZE] = {};
};
// The pending ScheduleInform; each delay thread works on a copy of it.
extern sch_inform_record sch_inform;

// 0 when a response or a fault envelope was added to xmlroot, -1 otherwise.
int process_reboot(mxml_node_t *method);
int process_factoryreset();
int process_schedule_inform(mxml_node_t *method);

// Starts the detached delay thread with a copy of `record`. 0, or -1 when the thread
// attributes cannot be set up.
int process_delay_time(const sch_inform_record *record);
