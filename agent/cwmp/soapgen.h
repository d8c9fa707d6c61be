// Frames of the envelopes the agent sends, and the time texts of CWMP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml_util.h"

inline constexpr int HEADER_ID_SIZE = 257;
inline constexpr int METHOD_NAME_MAX = 64;
inline constexpr int TIME_TEXT_SIZE = 20;

extern xml_tree xmlroot;                     // the message being built
extern char header_id_val[HEADER_ID_SIZE];  // cwmp:ID of the next envelope
extern uint16_t have_soap_head;             // 1: the next envelope gets a Header
extern unsigned cpe_env_num;                // envelopes in xmlroot since the last send

// A new, unattached root whose serialisation starts with the XML declaration.
xml_tree new_xml_root();
// Starts a new message in xmlroot; null on failure.
mxml_node_t *gen_xml_header();
mxml_node_t *gen_env(mxml_node_t *parent);
mxml_node_t *gen_soap_header(mxml_node_t *env);
mxml_node_t *gen_soap_body(mxml_node_t *env);
// "cwmp:" + name; names longer than METHOD_NAME_MAX are refused.
mxml_node_t *gen_method_name(const char *name, mxml_node_t *body);
// Envelope, Header, Body and the method element under xmlroot; the method element, or null
// with nothing left behind.
mxml_node_t *gen_soap_frame(const char *name);

// Seconds since the epoch as "%Y-%m-%dT%T" in UTC (19 characters). 0 or -1, also for a time
// this platform's time_t cannot hold (32 bits on some gateways).
int format_time(int64_t seconds, char *out, size_t out_size);
// "%Y-%m-%dT%T" read as UTC, in seconds since the epoch (32-bit); -1 when unreadable.
int strtimetosec(const char *text);
