// Command line, configuration directories, derived file paths and the start-up sequence.
#pragma once

inline constexpr int PATH_BUF_SIZE = 100;

extern char conf_dir[PATH_BUF_SIZE];
extern char log_dir[PATH_BUF_SIZE];

extern char dl_conf_path[PATH_BUF_SIZE];
extern char attri_conf_path[PATH_BUF_SIZE];
extern char log_file_path[PATH_BUF_SIZE];
extern char log_file_bak[PATH_BUF_SIZE];
extern char param_conf_path[PATH_BUF_SIZE];
extern char agent_conf_path[PATH_BUF_SIZE];
extern char fr_conf_path[PATH_BUF_SIZE];
extern char task_conf_path[PATH_BUF_SIZE];
extern char stun_conf_path[PATH_BUF_SIZE];

// Parses the options into the globals; -1 (after its message) when an option lacks its argument.
int parse_command_line(int argc, char **argv);
int init_conf_path();
int init_cpe();
// The whole program: command line, start-up sequence, event loop. Returns only on failure.
int cpe_agent_main(int argc, char **argv);
