// The HTTP POST that carries each message to the ACS.
#pragma once

#include <cstddef>
#include <string_view>

#include "qbuf.h"
#include "xml_util.h"

// Writes the whole request for `tree` into `buf` and deletes the tree. A body that cannot
// be serialised, or does not fit, is replaced by a Fault 9001 or 9004 envelope. Returns the
// request length, or -1 with no request.
int save_to_sendbuf(xml_tree tree, char *buf, size_t size = QBUF_DATA_SIZE);

// The same request again for a body already serialised (`body`, possibly empty), with the
// headers built anew: the credentials and cookies known now. Length or -1.
int resend_to_sendbuf(std::string_view body, char *buf, size_t size = QBUF_DATA_SIZE);

// The cookie header text of the session (without the leading or trailing line end).
// Its length, or -1 when `size` is too small.
int gen_cookie_info(char *out, size_t size);

// Writes `body_len` over the Content-Length placeholder of the request in `buf`, moving the
// rest of the text up behind the digits. 0 or -1.
int revise_http_cnt_len(char *buf, int body_len);
