// The Download and Upload methods: arguments, answers, and the task that carries them out.
#pragma once

#include <mxml.h>

#include "transfer.h"

// Fills the arguments from the Download element: 0, or 9003 when a value does not fit its
// field or a number is not one.
int get_dl_param(mxml_node_t *method, TR_download *out);
int get_ul_param(mxml_node_t *method, TR_upload *out);
// DownloadResponse with Status and the two times (0: unknown). 0 or -1.
int gen_dl_resp(int status, int start_time, int complete_time);
// The UploadResponse: Status 1, times unknown. 0 or -1.
int gen_ul_resp();

int process_dl(mxml_node_t *method);
int process_ul(mxml_node_t *method);
