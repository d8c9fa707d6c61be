// fr.conf: the flag that makes the first start after a factory reset announce "0 BOOTSTRAP".
#pragma once

inline constexpr unsigned int FR_FLAG_CSID = 0x300002;

// Writes the flag (0 or 1) to the file and to the store. 0 or -1.
int write_fr_conf(const char *path, int flag);
// The flag (0 or 1); -2 for an empty file; -1 on error. A missing file is created empty: 0.
int read_fr_conf(const char *path);
