/*
 * Answers the Download and Upload requests of the ACS and starts the transfers they ask for. Each
 * handler reads its arguments into a zeroed struct, checks them and then adds either a fault or a
 * response envelope to xmlroot. A small download with a short delay is fetched before the response
 * is built, because the response reports its times; other transfers are only queued, with the
 * arguments handed over to the task list.
 */
#include "transfer_methods.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "cpe_req_list.h"
#include "cpe_task_list.h"
#include "file_server.h"
#include "global_res.h"
#include "logger.h"
#include "rpc_args.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "transfer_exchange.h"

namespace {

// CWMP's way of saying "no time": the schema wants a dateTime in the element.
constexpr const char *kUnknownTime = "0001-01-01T00:00:00Z";

// Lets a handler return its fault directly: 0 means that the fault envelope was added and the
// request counts as answered.
int fault(const char *method, int code) {
  return gen_method_fault(xmlroot.get(), method, code) != nullptr ? 0 : -1;
}

// Copies a text argument; false when it does not fit (it is refused rather than cut: a cut
// URL or password would fetch something else or fail later for no visible reason).
template <size_t N>
bool take_text(char (&field)[N], mxml_node_t *e, const char *name) {
  std::string_view text = arg_text(e);
  if (text.size() >= N) {
    LOG(LM_SESSION, 1, "%s longer than %zu characters\n", name, N - 1);
    return false;
  }
  copy_arg(field, text);
  return true;
}

// Blank text counts as 0, so an empty element equals a missing one. `max` must not exceed what
// uint32_t holds, as the result is cast without a further check; on failure *out keeps its old
// value.
bool take_number(uint32_t *out, mxml_node_t *e, const char *name, long long max) {
  std::string_view text = trim_blanks(arg_text(e));
  if (text.empty()) {
    *out = 0;
    return true;
  }
  long long v = decimal_at_most(text, max);
  if (v < 0) {
    LOG(LM_SESSION, 1, "%s is not a number\n", name);
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// A time of 0 seconds stands for "unknown" and is written as kUnknownTime. On failure a half-built
// element may stay below `method`; gen_transfer_resp then removes the whole envelope.
bool add_time(mxml_node_t *method, const char *name, int seconds) {
  mxml_node_t *e = mxmlNewElement(method, name);
  if (e == nullptr) return false;
  char text[TIME_TEXT_SIZE] = {};
  if (seconds == 0) return mxmlNewOpaque(e, kUnknownTime) != nullptr;
  return format_time(seconds, text, sizeof text) == 0 && mxmlNewOpaque(e, text) != nullptr;
}

int gen_transfer_resp(const char *name, int status, int start_time, int complete_time) {
  mxml_node_t *method = gen_soap_frame(name);
  if (method == nullptr) return -1;
  mxml_node_t *st = mxmlNewElement(method, "Status");
  if (st == nullptr || mxmlNewInteger(st, status) == nullptr ||
      !add_time(method, "StartTime", start_time) ||
      !add_time(method, "CompleteTime", complete_time)) {
    discard_envelope(method);
    return -1;
  }
  return 0;
}

// One transfer of a kind at a time, and none while a result still waits for the ACS: the
// task list keeps one task of each kind and would drop a second one after accepting it.
bool transfer_busy(const char *kind) {
  // A waiting TransferComplete is not told apart by kind, so an undelivered download result also
  // holds back an upload, and the other way round.
  return task_queued(kind) || search_req_node("TransferComplete") != nullptr;
}

}  // namespace

// Elements with other names are passed over, and a repeated element overwrites the earlier value.
// A missing one leaves its field as the caller set it, which is why process_dl passes a zeroed
// struct. Fields read before a failure stay filled, so the caller has to wipe them.
int get_dl_param(mxml_node_t *method, TR_download *out) {
  for (mxml_node_t *e = xml_first_child_element(method); e != nullptr; e = xml_next_element(e)) {
    bool ok = true;
    if (local_name_is(e, "CommandKey")) ok = take_text(out->command_key, e, "CommandKey");
    else if (local_name_is(e, "FileType")) ok = take_text(out->file_type, e, "FileType");
    else if (local_name_is(e, "URL")) ok = take_text(out->url, e, "URL");
    else if (local_name_is(e, "Username")) ok = take_text(out->username, e, "Username");
    else if (local_name_is(e, "Password")) ok = take_text(out->password, e, "Password");
    else if (local_name_is(e, "FileSize")) ok = take_number(&out->file_size, e, "FileSize", 4294967295LL);
    else if (local_name_is(e, "TargetFileName"))
      ok = take_text(out->target_file_name, e, "TargetFileName");
    else if (local_name_is(e, "DelaySeconds"))
      ok = take_number(&out->delay_seconds, e, "DelaySeconds", 4294967295LL);
    else if (local_name_is(e, "SuccessURL")) ok = take_text(out->success_url, e, "SuccessURL");
    else if (local_name_is(e, "FailureURL")) ok = take_text(out->failure_url, e, "FailureURL");
    if (!ok) return 9003;
  }
  return 0;
}

int get_ul_param(mxml_node_t *method, TR_upload *out) {
  for (mxml_node_t *e = xml_first_child_element(method); e != nullptr; e = xml_next_element(e)) {
    bool ok = true;
    if (local_name_is(e, "CommandKey")) ok = take_text(out->command_key, e, "CommandKey");
    else if (local_name_is(e, "FileType")) ok = take_text(out->file_type, e, "FileType");
    else if (local_name_is(e, "URL")) ok = take_text(out->url, e, "URL");
    else if (local_name_is(e, "Username")) ok = take_text(out->username, e, "Username");
    else if (local_name_is(e, "Password")) ok = take_text(out->password, e, "Password");
    else if (local_name_is(e, "DelaySeconds")) {
      uint32_t d = 0;
      // The limit is the largest int32_t, so the cast to the signed field keeps the value.
      ok = take_number(&d, e, "DelaySeconds", 2147483647LL);
      out->delay_seconds = static_cast<int32_t>(d);
    }
    if (!ok) return 9003;
  }
  return 0;
}

int gen_dl_resp(int status, int start_time, int complete_time) {
  return gen_transfer_resp("DownloadResponse", status, start_time, complete_time);
}

int gen_ul_resp() { return gen_transfer_resp("UploadResponse", 1, 0, 0); }

// The checks run in order and the first one that fails sets the fault code: 9003 for a bad
// argument, 9004 while another transfer is in the way.
int process_dl(mxml_node_t *method) {
  static const char kMethod[] = "Download";
  auto args = std::unique_ptr<TR_download>(new (std::nothrow) TR_download{});
  if (!args) {
    LOG(LM_SESSION, 1, "Unable allocate memory for down\n");
    return -1;
  }
  int rc = get_dl_param(method, args.get());
  if (rc == 0 && !download_file_type_ok(args->file_type)) {
    LOG(LM_SESSION, 1, "The invalid file type : %s\n", args->file_type);
    rc = 9003;
  }
  if (rc == 0 && check_file_server_url(args->url) == 9003) rc = 9003;
  if (rc == 0 && transfer_busy("trf_download")) {
    LOG(LM_SESSION, 1, "A download is already queued or its result not yet delivered\n");
    rc = 9004;
  }
  if (rc != 0) {
    // The struct may already hold the password even when a later argument was refused, so it is
    // wiped before it is freed.
    explicit_bzero(args.get(), sizeof *args);
    return fault(kMethod, rc);
  }
  // FileSize 99 with DelaySeconds 9 is fetched now; a size of 100 or a delay of 10 is queued. A
  // missing FileSize is 0 and therefore counts as small.
  if (args->file_size < 100 && args->delay_seconds < 10) {
    download_at_once_flag = 1;
    int start = 0, complete = 0;
    int code = trf_download(args.get(), &start, &complete);
    // The arguments are wiped as soon as trf_download has used them, on success and failure alike;
    // the task added below gets none.
    explicit_bzero(args.get(), sizeof *args);
    if (code != 0) return fault(kMethod, code);
    // The task is added only once the response exists. If either step fails, no task will follow
    // up the finished download, so its image is released here.
    if (gen_dl_resp(0, start, complete) != 0 || add_task_list("trf_download") != 0) {
      release_download_image();
      return -1;
    }
    return 0;
  }
  download_at_once_flag = 0;
  // Status 1 with both times unknown tells the ACS that the download is still to come. The
  // response comes first, so that nothing is queued when it cannot be built.
  if (gen_dl_resp(1, 0, 0) != 0) return -1;
  if (add_task_list("trf_download", std::move(args)) != 0) return -1;
  return 0;
}

// Unlike a download, an upload is queued whatever its delay, so its response has the fixed Status
// 1.
int process_ul(mxml_node_t *method) {
  static const char kMethod[] = "Upload";
  auto args = std::unique_ptr<TR_upload>(new (std::nothrow) TR_upload{});
  if (!args) {
    LOG(LM_SESSION, 1, "Unable allocate memory for upload\n");
    return fault(kMethod, 9002);
  }
  int rc = get_ul_param(method, args.get());
  if (rc == 0 && !upload_file_type_ok(args->file_type)) {
    LOG(LM_SESSION, 1, "FileType is unvalid\n");
    rc = 9003;
  }
  if (rc == 0 && check_file_server_url(args->url) == 9003) rc = 9003;
  if (rc == 0 && transfer_busy("trf_upload")) {
    LOG(LM_SESSION, 1, "An upload is already queued or a transfer result not yet delivered\n");
    rc = 9004;
  }
  if (rc != 0) {
    explicit_bzero(args.get(), sizeof *args);
    return fault(kMethod, rc);
  }
  if (gen_ul_resp() != 0) {
    LOG(LM_SESSION, 1, "Generate upload response failure\n");
    return -1;
  }
  // Ownership of the arguments passes to the task list here; `args` must not be used afterwards.
  if (add_task_list("trf_upload", nullptr, std::move(args)) != 0) return -1;
  return 0;
}
