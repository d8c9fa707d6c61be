// dl.conf: a pending download (flag 0) or the result of a download that ended in a reboot
// (flag 1), mirrored into the store from CSID 0x00300100.
#pragma once

inline constexpr unsigned int DL_CONF_STORE_CSID = 0x00300100;

// `record` is a TR_download for flag 0 and a transfer_complete for flag 1. The file is
// replaced in one step (written beside it, then renamed), so a crash leaves the old state or
// the new one, never half a record. 0 or -1.
int write_dl_conf(const char *path, int flag, const void *record);
// Reads the record after the flag into `record` (sized for the flag's record). The file is
// left as it is: the state goes only once what it stands for is done (empty_dl_conf).
// 0 or -1 (also for a file whose size does not match its flag).
int read_dl_conf(const char *path, void *record, int size);
// The flag; -2 for an empty file, -1 on error or for a damaged file.
int flag_dl_conf(const char *path);
// Empties the file and its store copy. 0 or -1.
int empty_dl_conf(const char *path);
