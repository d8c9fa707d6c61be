// Copies a state file into the configuration store as a run of items, so that the gateway's
// other components see the agent's state: 1024-byte pieces go to base, base + 1, ... and the
// item after the last piece is erased to mark the end of the copy (an empty file erases base
// and base + 1).
#pragma once

inline constexpr int STORE_MIRROR_PIECE = 1024;

// 0 copied; -1 the file cannot be opened or read; -2 the store refused it. All pieces and the
// end mark are written in one store transaction, so a reader never sees half a copy.
int store_mirror_file(const char *path, unsigned int base_csid);
