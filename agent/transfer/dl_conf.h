// dl.conf: a pending download (flag 0) or the result of a download that ended in a reboot
// (flag 1), mirrored into the store from CSID 0x00300100.
#pragma once

inline constexpr unsigned int DL_CONF_STORE_CSID = 0x00300100;

// `record` is a TR_download for flag 0 and a transfer_complete for flag 1. 0 or -1.
int write_dl_conf(const char *path, int flag, const void *record);
// Reads the record after the flag into `record` (sized for the flag's record) and empties the
// file. 0 or -1.
int read_dl_conf(const char *path, void *record, int size);
// The flag; -2 for an empty file, -1 on error.
int flag_dl_conf(const char *path);
