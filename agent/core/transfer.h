// Records of file transfers: the Download and Upload arguments and the result of a transfer.
// TR_download and transfer_complete are stored byte for byte in dl.conf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TR_download {
  char command_key[33];
  char file_type[65];
  char url[257];
  char username[257];
  char password[257];
  uint32_t file_size;
  char target_file_name[260];
  uint32_t delay_seconds;
  char success_url[257];
  char failure_url[257];
};
static_assert(sizeof(TR_download) == 1656, "dl.conf holds 1656-byte download records");
static_assert(offsetof(TR_download, file_size) == 872 && offsetof(TR_download, delay_seconds) == 1136);
static_assert(std::is_trivially_copyable_v<TR_download>);

struct TR_upload {
  char command_key[33];
  char file_type[65];
  char url[257];
  char username[257];
  char password[257];
  int32_t delay_seconds;
};
static_assert(sizeof(TR_upload) == 876 && offsetof(TR_upload, delay_seconds) == 872);

struct transfer_complete {
  char command_key[36];
  int32_t fault_code;  // 0 = success
  char fault_string[260];
  int32_t start_time;  // seconds since 1970-01-01 UTC
  int32_t complete_time;
};
static_assert(sizeof(transfer_complete) == 308, "dl.conf holds 308-byte transfer results");
static_assert(std::is_trivially_copyable_v<transfer_complete>);

// Handed from the Download method to the flashing step at the session end.
extern int download_at_once_flag;  // 1: this session's Download was fetched during the session
extern char *imageptr;             // the fetched file (owned by the download code)
extern int dl_len;
extern int imagetype;  // 1 firmware, 2 web content, 3 configuration file

// The file-server exchanges: 0 or a CWMP fault code, with the start and completion times.
int trf_download(const TR_download *args, int *start_time, int *complete_time);
int trf_upload(const TR_upload *args, int *start_time, int *complete_time);
