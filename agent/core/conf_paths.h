// The configuration and log directories chosen on the command line and the file paths formed
// from them; filled in by the start-up before any module opens a file.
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
