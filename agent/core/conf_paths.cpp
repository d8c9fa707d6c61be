/*
 * Storage for the shared path buffers; being globals they start zeroed, so an unfilled path reads
 * as an empty string.
 */
#include "conf_paths.h"

char conf_dir[PATH_BUF_SIZE];
char log_dir[PATH_BUF_SIZE];

char dl_conf_path[PATH_BUF_SIZE];
char attri_conf_path[PATH_BUF_SIZE];
char log_file_path[PATH_BUF_SIZE];
char log_file_bak[PATH_BUF_SIZE];
char param_conf_path[PATH_BUF_SIZE];
char agent_conf_path[PATH_BUF_SIZE];
char fr_conf_path[PATH_BUF_SIZE];
char task_conf_path[PATH_BUF_SIZE];
char stun_conf_path[PATH_BUF_SIZE];
