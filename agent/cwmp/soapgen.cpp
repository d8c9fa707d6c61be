/*
 * Builds outgoing SOAP envelopes as a Mini-XML tree in xmlroot and converts between epoch seconds
 * and time text. gen_xml_header has to run first, because gen_soap_frame hangs its envelope under
 * xmlroot and fails without it. gen_soap_frame then chains envelope, header, body and method
 * element, and hands back the method element for the caller to fill. The globals have_soap_head
 * and header_id_val decide whether a Header is written and which ID it carries, so they must be
 * set before the frame is built.
 */
#include "soapgen.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "logger.h"

xml_tree xmlroot;
char header_id_val[HEADER_ID_SIZE];
uint16_t have_soap_head = 0;
unsigned cpe_env_num = 0;

namespace {

constexpr char kSoapEnv[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSoapEnc[] = "http://schemas.xmlsoap.org/soap/encoding/";
// Mini-XML writes an element named "?..." as "<" + name + ">", so the whole declaration is
// the name: the text then starts with exactly <?xml version="1.0" encoding="UTF-8"?>.
constexpr char kDeclaration[] = "?xml version=\"1.0\" encoding=\"UTF-8\"?";

}  // namespace

xml_tree new_xml_root() { return xml_tree(mxmlNewElement(MXML_NO_PARENT, kDeclaration)); }

mxml_node_t *gen_xml_header() {
  xmlroot = new_xml_root();
  if (!xmlroot) LOG(LM_SESSION, 1, "gen xml header failed\n");
  return xmlroot.get();
}

mxml_node_t *gen_env(mxml_node_t *parent) {
  mxml_node_t *env = parent ? mxmlNewElement(parent, "SOAP-ENV:Envelope") : nullptr;
  if (env == nullptr) {
    LOG(LM_SESSION, 1, "gen xml envenvelope failed");
    return nullptr;
  }
  mxmlElementSetAttr(env, "xmlns:SOAP-ENV", kSoapEnv);
  mxmlElementSetAttr(env, "xmlns:SOAP-ENC", kSoapEnc);
  mxmlElementSetAttr(env, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  mxmlElementSetAttr(env, "xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
  mxmlElementSetAttr(env, "xmlns:cwmp", "urn:dslforum-org:cwmp-1-0");
  return env;
}

mxml_node_t *gen_soap_header(mxml_node_t *env) {
  if (env == nullptr) return nullptr;
  // Without a header the envelope itself is returned, so that null still means failure and nothing
  // else. The result is therefore not necessarily a Header element.
  if (have_soap_head == 0) return env;
  mxml_node_t *header = mxmlNewElement(env, "SOAP-ENV:Header");
  if (header == nullptr) {
    LOG(LM_SESSION, 1, "Gen soap header failed\n");
    return nullptr;
  }
  mxml_node_t *id = mxmlNewElement(header, "cwmp:ID");
  if (id == nullptr) {
    LOG(LM_SESSION, 1, "Gen ID node failed\n");
    return nullptr;
  }
  mxmlElementSetAttr(id, "SOAP-ENV:mustUnderstand", "1");
  // Forces a terminator, so an ID that filled the whole array cannot make the string reads run
  // past its end. An empty ID leaves cwmp:ID without text.
  header_id_val[HEADER_ID_SIZE - 1] = '\0';
  if (header_id_val[0] != '\0' && mxmlNewOpaque(id, header_id_val) == nullptr) {
    LOG(LM_SESSION, 1, "Gen ID value failed\n");
    return nullptr;
  }
  return header;
}

mxml_node_t *gen_soap_body(mxml_node_t *env) {
  mxml_node_t *body = env ? mxmlNewElement(env, "SOAP-ENV:Body") : nullptr;
  if (body == nullptr) {
    LOG(LM_SESSION, 1, "Gen soap body node failed\n");
    return nullptr;
  }
  mxmlElementSetAttr(body, "SOAP-ENV:encodingStyle", kSoapEnc);
  return body;
}

mxml_node_t *gen_method_name(const char *name, mxml_node_t *body) {
  // Room for the 5 characters of "cwmp:", a name of up to 64 and the terminator, 70 bytes in all;
  // the length test below keeps snprintf from cutting a name.
  char element[5 + METHOD_NAME_MAX + 1];
  if (body == nullptr || name == nullptr || strlen(name) > METHOD_NAME_MAX) {
    LOG(LM_SESSION, 1, "gen method name node failed\n");
    return nullptr;
  }
  snprintf(element, sizeof element, "cwmp:%s", name);
  mxml_node_t *method = mxmlNewElement(body, element);
  if (method == nullptr) LOG(LM_SESSION, 1, "gen method name node failed\n");
  return method;
}

mxml_node_t *gen_soap_frame(const char *name) {
  mxml_node_t *env = gen_env(xmlroot.get());
  if (env == nullptr) return nullptr;
  mxml_node_t *method = nullptr;
  // A null body needs no test here, since gen_method_name refuses it and the failure shows up as a
  // null method.
  if (gen_soap_header(env) != nullptr) method = gen_method_name(name, gen_soap_body(env));
  if (method == nullptr) {
    // Deleting the envelope also frees the header and body below it, so xmlroot keeps only
    // complete frames.
    mxmlDelete(env);
    return nullptr;
  }
  LOG(LM_SESSION, 4, "Generate soap frame success\n");
  return method;
}

int format_time(int64_t seconds, char *out, size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  out[0] = '\0';
  time_t t = static_cast<time_t>(seconds);
  struct tm tm_utc {};
  // Casting back catches seconds a narrower time_t would change. strftime gives 0 when the text
  // and its terminator do not fit.
  if (static_cast<int64_t>(t) != seconds || gmtime_r(&t, &tm_utc) == nullptr || strftime(out, out_size, "%Y-%m-%dT%T", &tm_utc) == 0) {
    out[0] = '\0';
    LOG(LM_SESSION, 1, "Don't copy any string to buffer\n");
    return -1;
  }
  return 0;
}

int strtimetosec(const char *text) {
  struct tm tm {};
  if (text == nullptr || strptime(text, "%Y-%m-%dT%T", &tm) == nullptr) {
    LOG(LM_SESSION, 1, "strptime error\n");
    return -1;
  }
  // The day count of the Gregorian calendar with March as the first month; 32-bit
  // arithmetic, done unsigned so that a wrap is defined.
  uint32_t year = static_cast<uint32_t>(tm.tm_year + 1900);
  // March becomes month 1, while January and February become 11 and 12 of the year before, which
  // puts the leap day at the end of the counted year.
  int month = tm.tm_mon + 1 - 2;
  if (month <= 0) {
    month += 12;
    year -= 1;
  }
  uint32_t mon = static_cast<uint32_t>(month);
  // For 1970-01-01 the year is 1969 and mon 11: 492 - 19 + 4 + 336 + 1 + 718685 is 719499, so days
  // comes to 0.
  uint32_t days = year / 4 - year / 100 + year / 400 + 367 * mon / 12 +
                  static_cast<uint32_t>(tm.tm_mday) + 365 * year - 719499u;
  uint32_t secs = ((days * 24 + static_cast<uint32_t>(tm.tm_hour)) * 60 +
                   static_cast<uint32_t>(tm.tm_min)) * 60 + static_cast<uint32_t>(tm.tm_sec);
  return static_cast<int>(secs);
}
