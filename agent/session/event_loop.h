// The periodic-inform settings and timer, the decision to open a session, and the event loop
// that the main thread runs after start-up.
#pragma once

inline constexpr int REBOOT_CMD_KEY_SIZE = 33;

extern int flag_reboot;                           // 1: a reboot requested by the ACS is pending
extern char reboot_cmd_key[REBOOT_CMD_KEY_SIZE];  // its CommandKey

int get_g_period_enable();
void set_g_period_enable(int v);
int get_g_period_iv();
void set_g_period_iv(int v);
int get_g_period_time();
void set_g_period_time(int v);
int get_flag_periodtime_change();
// Setting the flag to 1 also wakes the timer, which then recomputes its next instant at once.
void set_flag_periodtime_change(int v);

struct tr_param;
// After a write of ManagementServer.PeriodicInformEnable, -Interval or -Time under the model's
// root (`param` its node): the timer takes the value the device now holds and recomputes its
// schedule. true when `name` was one of them and applied.
bool apply_periodic_param(const char *name, const tr_param *param);
// A reference time (any xsd:dateTime form, or agent.conf's) in seconds since the epoch; no
// reference is 2001-01-01T00:00:00Z. -1 when the text cannot be read.
int period_time_seconds(const char *text);

// Removes every event marked as reported (after an accepted InformResponse).
int modify_event_list();
// 0 when the event list holds a reason to open a session, -1 otherwise.
int check_event();
int event_session();
int init_iv();
int init_timer();
// The next periodic instant at or after now, in seconds since the epoch.
long init_first_time();
int set_timer(long seconds);
// Raises the start-up events and runs the event loop; returns only on failure.
int init_event();
