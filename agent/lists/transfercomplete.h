// The TransferComplete request and the ACS's answer to it.
#pragma once

#include <mxml.h>

#include "transfer.h"

int gen_tran_comp_method(const transfer_complete *record);
int process_tran_comp_resp(mxml_node_t *method);
