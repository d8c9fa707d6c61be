// CPU time of received messages built to be costly (one element with thousands of attributes,
// thousands of empty elements), each filling the receive buffer, against a normal
// InformResponse, in the same run. The hostile ones are refused before loading; the cost they
// would have had loaded is shown beside them. Also a response with hundreds of Set-Cookie
// lines whose body arrives in a thousand pieces, taken the way the session handler takes
// pieces (parsed when the header block is whole, then once the awaited length is there),
// beside the cost of parsing it again at every piece.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "httparser.h"
#include "logger.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

std::string envelope(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">"
         "inform</cwmp:ID></soap:Header><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// Grows `unit` until the message would no longer fit the receive buffer.
std::string filling(const std::string &head, const std::string &tail, int (*unit)(int, char *)) {
  std::string middle;
  char piece[64];
  for (int i = 0;; ++i) {
    int n = unit(i, piece);
    if (envelope(head + middle + tail).size() + static_cast<size_t>(n) + 1 >= QBUF_DATA_SIZE) break;
    middle.append(piece, static_cast<size_t>(n));
  }
  return envelope(head + middle + tail);
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<char> buf(QBUF_DATA_SIZE);

// Mean CPU seconds of one pass through the agent's loading path.
double per_message(const std::string &message, int *rc, int min_runs, double min_seconds) {
  double start = cpu_seconds(), now = start;
  int runs = 0;
  while (runs < min_runs || now - start < min_seconds) {
    memcpy(buf.data(), message.c_str(), message.size() + 1);
    *rc = get_head_method(buf.data(), buf.size());
    xmltop.reset();
    ++runs;
    now = cpu_seconds();
  }
  return (now - start) / runs;
}

// The same message loaded by the XML library directly, as it was before the limits.
double loaded_directly(const std::string &message, int runs) {
  std::string body = message.substr(message.find('<'));
  double start = cpu_seconds();
  for (int i = 0; i < runs; ++i) xml_tree t = xml_load_opaque_contained(body.c_str());
  return (cpu_seconds() - start) / runs;
}

// Hundreds of Set-Cookie lines filling the header block, and a body of a comment and a
// normal InformResponse filling the rest of the buffer.
std::string many_cookies() {
  std::string body = envelope("<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>");
  body = body.substr(body.find('<'));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
  // As many as the longest header block takes; the rest of the buffer is the body.
  while (head.size() + 100 < HTTP_MAX_HEADER_BLOCK)
    head += "Set-Cookie: session=0123456789abcdef; Path=/\r\n";
  head += "Content-Length: ";
  size_t pad = QBUF_DATA_SIZE - 40 - head.size() - body.size();
  body.insert(body.find("<cwmp:InformResponse>"), "<!--" + std::string(pad, '-') + "-->");
  return head + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The header block whole in the first piece, the body in `pieces` pieces after it.
std::vector<size_t> piece_ends(const std::string &message, size_t pieces) {
  size_t head_end = message.find("\r\n\r\n") + 4;
  std::vector<size_t> ends{head_end};
  size_t body = message.size() - head_end;
  for (size_t i = 1; i <= pieces; ++i) ends.push_back(head_end + body * i / pieces);
  return ends;
}

// Mean CPU seconds of one message received in pieces: every piece parsed, or as the handler
// does (a piece that cannot complete the message is not parsed).
double in_pieces(const std::string &message, const std::vector<size_t> &ends, bool every,
                 int *rc, int runs) {
  double start = cpu_seconds();
  for (int r = 0; r < runs; ++r) {
    reset_session_cookies();
    size_t awaited = 0;
    int last = HTTP_INCOMPLETE;
    for (size_t i = 0; i < ends.size(); ++i) {
      if (!every && i > 0 && awaited > 0 && ends[i] < awaited) continue;
      last = parse_http_header(message.data(), ends[i]);
      awaited = last == HTTP_INCOMPLETE ? http_awaited_len : 0;
      if (last != HTTP_INCOMPLETE) break;
    }
    *rc = last;
  }
  return (cpu_seconds() - start) / runs;
}

// A normal InformResponse as the handler takes it in one piece: classified, then loaded.
double normal_whole(const std::string &message, int *rc, int runs) {
  double start = cpu_seconds();
  for (int r = 0; r < runs; ++r) {
    int parsed = parse_http_header(message.data(), message.size());
    memcpy(buf.data(), message.c_str(), message.size() + 1);
    *rc = parsed == HTTP_OK ? get_head_method(buf.data(), buf.size()) : parsed;
    xmltop.reset();
  }
  return (cpu_seconds() - start) / runs;
}

}  // namespace

int main() {
  def_level = 0;
  xml_init();
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the loader echoes each message
  FILE *out = fdopen(dup(2), "w");

  const std::string normal = envelope(
      "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>");
  const std::string attributes = filling("<cwmp:InformResponse><x", "/></cwmp:InformResponse>",
                                         [](int i, char *p) { return snprintf(p, 64, " a%d=\"\"", i); });
  const std::string elements = filling("<cwmp:InformResponse>", "</cwmp:InformResponse>",
                                       [](int, char *p) { return snprintf(p, 64, "<p/>"); });

  int rc_normal = 0, rc_attr = 0, rc_elem = 0;
  double t_normal = per_message(normal, &rc_normal, 200, 0.5);
  double t_attr = per_message(attributes, &rc_attr, 20, 0.5);
  double t_elem = per_message(elements, &rc_elem, 20, 0.5);
  double t_attr_loaded = loaded_directly(attributes, 1);
  double t_elem_loaded = loaded_directly(elements, 5);

  fprintf(out, "message                         bytes    result  CPU us/msg  ratio to InformResponse\n");
  fprintf(out, "InformResponse                %7zu  %7d  %10.1f  1.0\n", normal.size(), rc_normal,
          t_normal * 1e6);
  fprintf(out, "many attributes (refused)     %7zu  %7d  %10.1f  %.1f\n", attributes.size(), rc_attr,
          t_attr * 1e6, t_attr / t_normal);
  fprintf(out, "many elements (refused)       %7zu  %7d  %10.1f  %.1f\n", elements.size(), rc_elem,
          t_elem * 1e6, t_elem / t_normal);
  fprintf(out, "many attributes, loaded as is %7zu  %7s  %10.1f  %.1f\n", attributes.size(), "-",
          t_attr_loaded * 1e6, t_attr_loaded / t_normal);
  fprintf(out, "many elements, loaded as is   %7zu  %7s  %10.1f  %.1f\n", elements.size(), "-",
          t_elem_loaded * 1e6, t_elem_loaded / t_normal);

  std::string framed = envelope("<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>");
  size_t body_len = framed.size() - framed.find('<');
  framed.insert(framed.find("\r\n\r\n"), "\r\nContent-Length: " + std::to_string(body_len));
  const std::string cookies = many_cookies();
  const std::vector<size_t> ends = piece_ends(cookies, 1000);
  int rc_framed = 0, rc_pieces = 0, rc_every = 0;
  double t_framed = normal_whole(framed, &rc_framed, 2000);
  double t_pieces = in_pieces(cookies, ends, false, &rc_pieces, 200);
  double t_every = in_pieces(cookies, ends, true, &rc_every, 2);
  fprintf(out, "\nmessage in pieces                          bytes  pieces  result  CPU us/msg  ratio to InformResponse\n");
  fprintf(out, "InformResponse, whole (parsed and loaded) %7zu  %6d  %6d  %10.1f  1.0\n", framed.size(), 1,
          rc_framed, t_framed * 1e6);
  fprintf(out, "many Set-Cookie, as the handler takes it   %7zu  %6zu  %6d  %10.1f  %.1f\n", cookies.size(),
          ends.size(), rc_pieces, t_pieces * 1e6, t_pieces / t_framed);
  fprintf(out, "many Set-Cookie, parsed at every piece     %7zu  %6zu  %6d  %10.1f  %.1f\n", cookies.size(),
          ends.size(), rc_every, t_every * 1e6, t_every / t_framed);
  fclose(out);
  return 0;
}
