#!/usr/bin/python3
"""A scripted ACS: CWMP 1.0 over HTTP/1.1 on 127.0.0.1, for the agent's system tests and the demo.

Library use (thread-safe):

    with ACS(auth="digest", user="cpe", password="pw") as acs:
        acs.push(get_parameter_values(["InternetGatewayDevice.DeviceInfo."]))
        ... point the agent at acs.url ...
        inform = acs.wait_message(0)
        acs.wait_for(lambda a: a.messages and a.messages[-1].reply_status == 204)

Every received request takes the next scripted Reply (or callable msg -> Reply) once it has
passed authentication; when the script is empty the default answers: InformResponse to an
Inform, TransferCompleteResponse to a TransferComplete, 204 to anything else. A session is one
TCP connection, together with the follow-up connection after a 401 and the connections of a
client that reconnects for every request (a new connection opens a new session only when its
first request is an Inform that does not follow a 401).

Command use (the demo): python3 acs.py --port 7547 [--script CASEFILE] [--auth digest]
[--user NAME] [--sessions N]; the password comes from the environment variable ACS_PASSWORD so
that it never shows on a command line. Prints "listening on URL", then one line per message.
"""
import argparse
import base64
import email.utils
import hashlib
import hmac
import os
import queue
import re
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
VALIDATOR = os.environ.get("CWMP_VALIDATE") or os.path.normpath(
    os.path.join(HERE, "..", "..", "..", "shared", "tools", "cwmp-validate"))

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
NAMESPACES = {"xmlns:SOAP-ENV": SOAP_ENV, "xmlns:SOAP-ENC": SOAP_ENC,
              "xmlns:xsd": "http://www.w3.org/2001/XMLSchema",
              "xmlns:xsi": "http://www.w3.org/2001/XMLSchema-instance",
              "xmlns:cwmp": "urn:dslforum-org:cwmp-1-0"}
MUST = {"SOAP-ENV:mustUnderstand": "1"}
REASONS = {200: "OK", 204: "No Content", 302: "Found", 307: "Temporary Redirect", 400: "Bad Request",
           401: "Unauthorized", 411: "Length Required", 413: "Payload Too Large",
           500: "Internal Server Error"}
MAX_HEAD, MAX_BODY = 65536, 1 << 20
GENIEACS_SERVER = "GenieACS/1.2.13"
SECRET_WORDS = ("password", "passphrase", "key")


class _Auto:
    def __repr__(self):
        return "AUTO"


AUTO = _Auto()  # cwmp:ID chosen by the ACS: echoed in responses, "acs-N" in its own requests
_SECRET_VALUE = re.compile(
    r"(?i)(<Name>[^<]*(?:password|passphrase|key)[^<]*</Name>\s*<Value[^>]*>|"
    r"<(?:\w+:)?\w*(?:password|passphrase|key)\w*>)[^<]+")


def redact(text):
    """Text of a message with the values of secret-looking parameters and elements masked."""
    return _SECRET_VALUE.sub(lambda m: m.group(1) + "***", text)


# ---- envelopes -----------------------------------------------------------------------------

class Raw(str):
    """XML text put into an envelope as it is."""


def _t(text):
    return text if isinstance(text, Raw) else escape(text)


def el(name, *children, attrs=None):
    """An XML element: children are elements or texts; attrs keeps its order."""
    return (name, attrs or {}, [c for c in children if c is not None])


class Bool:
    """A boolean argument, written the way the ACS's mode writes it (kind "nextlevel" for
    GetParameterNames' NextLevel, "value" for other booleans)."""

    def __init__(self, value, kind="value"):
        self.value, self.kind = bool(value), kind


# How each mode writes its envelopes: SOAP prefixes, the XML declaration, indentation, forms
# of booleans. "plain" is this ACS's own tidy layout; the others copy two real servers.
MODES = ("plain", "genieacs", "freeacs")
_BOOLS = {"plain": {"nextlevel": ("false", "true"), "value": ("false", "true")},
          "genieacs": {"nextlevel": ("0", "1"), "value": ("false", "true")},
          "freeacs": {"nextlevel": ("false", "true"), "value": ("false", "true")}}
_PREFIXES = {"plain": ("SOAP-ENV", "SOAP-ENC"), "genieacs": ("soap-env", "soap-enc"),
             "freeacs": ("soapenv", "soapenc")}


def serialize(node, level=0, pad="  ", nl="\n", mode="plain"):
    if isinstance(node, Bool):
        return _BOOLS[mode][node.kind][node.value]
    if isinstance(node, str):
        return _t(node)
    name, attrs, kids = node
    a = "".join(f" {k}={quoteattr(str(v))}" for k, v in attrs.items())
    if all(isinstance(k, (str, Bool)) for k in kids):  # text-only stays on its line
        return f"<{name}{a}>{''.join(serialize(k, mode=mode) for k in kids)}</{name}>"
    inner = "".join(nl + pad * (level + 1) + serialize(k, level + 1, pad, nl, mode) for k in kids)
    return f"<{name}{a}>{inner}{nl}{pad * level}</{name}>"


def _prefixed(text, mode):
    env, enc = _PREFIXES[mode]
    return text.replace("SOAP-ENV", env).replace("SOAP-ENC", enc)


def envelope(payload, cwmp_id=None, hold=None, mode="plain", cwmp_ns=None):
    """A whole SOAP envelope around one Body element, with cwmp:ID and HoldRequests if given,
    laid out as the mode's server lays it out."""
    ns = cwmp_ns or NAMESPACES["xmlns:cwmp"]
    head = [el("cwmp:ID", str(cwmp_id), attrs=MUST) if cwmp_id is not None else None,
            el("cwmp:HoldRequests", "1" if int(hold) else "0", attrs=MUST)
            if hold is not None else None]
    if mode == "genieacs":
        # One line, the Header always there (an empty cwmp:ID when the CPE sent none).
        if cwmp_id is None:
            head[0] = el("cwmp:ID", "", attrs=MUST)
        attrs = {"xmlns:SOAP-ENC": SOAP_ENC, "xmlns:SOAP-ENV": SOAP_ENV,
                 "xmlns:xsd": NAMESPACES["xmlns:xsd"], "xmlns:xsi": NAMESPACES["xmlns:xsi"],
                 "xmlns:cwmp": ns}
        env = el("SOAP-ENV:Envelope", el("SOAP-ENV:Header", *head), el("SOAP-ENV:Body", payload),
                 attrs=attrs)
        return '<?xml version="1.0" encoding="UTF-8"?>\n' + \
            _prefixed(serialize(env, pad="", nl="", mode=mode), mode)
    if mode == "freeacs":
        # No declaration, tabs, and a Body whose method sits two tabs in.
        attrs = " ".join(f'{k}="{v}"' for k, v in (
            ("xmlns:SOAP-ENV", SOAP_ENV), ("xmlns:SOAP-ENC", SOAP_ENC),
            ("xmlns:xsd", NAMESPACES["xmlns:xsd"]), ("xmlns:xsi", NAMESPACES["xmlns:xsi"]),
            ("xmlns:cwmp", ns)))
        items = [h for h in head if h is not None]
        header = ("<SOAP-ENV:Header>\n" + "".join("\t" + serialize(h, mode=mode) + "\n"
                                                   for h in items) + "</SOAP-ENV:Header>\n"
                  if items else "<SOAP-ENV:Header/>\n")
        text = (f"<SOAP-ENV:Envelope {attrs}>\n{header}<SOAP-ENV:Body>\n\t\t"
                + serialize(payload, 2, "\t", "\n", mode)
                + "\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>")
        return _prefixed(text, mode)
    header = el("SOAP-ENV:Header", *head) if any(head) else None
    env = el("SOAP-ENV:Envelope", header, el("SOAP-ENV:Body", payload), attrs=NAMESPACES)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + serialize(env) + "\n"


def _arg(a):
    if isinstance(a, tuple) and len(a) == 2:  # (name, text)
        return el(a[0], str(a[1]))
    return a


def _array(name, item_type, items):
    return el(name, *items, attrs={"SOAP-ENC:arrayType": f"{item_type}[{len(items)}]"})


def _bool(v, kind="value"):
    return v if isinstance(v, str) else Bool(v, kind)


def _names(v):
    return [n.strip() for n in v.split(",")] if isinstance(v, str) else list(v)


@dataclass(eq=False)
class Reply:
    """One scripted answer. status 200 with payload sends an envelope; close is "before" (close
    the connection once the request starts to arrive, without reading it), "after" (read and
    record it, then close without answering) or "reply" (answer, then close); stall waits that
    many seconds (or until a threading.Event is set) before answering; split sends the answer in
    pieces (an int: the bytes of the first piece; True: the head and half the body; "parts":
    the status line, the other headers and the body each on its own) with a pause between them
    (seconds, or an Event that releases the next piece); chunked sends the body with
    Transfer-Encoding: chunked in chunks of that many bytes; trickle sends the whole answer a
    few bytes at a time with a pause after each piece; cut sends only the start of the answer
    and closes the connection in the middle of it."""
    status: int = 200
    method: str | None = None      # RPC name of the payload (decides the automatic cwmp:ID)
    payload: tuple | None = None   # the Body's element
    cwmp_id: object = AUTO         # a text, None (no cwmp:ID) or AUTO
    hold: int | None = None
    body: str | bytes | None = None  # a ready body instead of payload
    headers: list = field(default_factory=list)
    raw: object = None             # exact bytes (or callable msg -> bytes) instead of all else
    challenge: str | None = None   # scheme of a 401's challenge: "basic" or "digest"
    stall: object = 0
    close: str | None = None
    split: int | bool | str | None = None
    pause: object = 0.2
    late: object = None            # callable (msg, acs) -> Reply: the answer, made when it is due
    chunked: int | None = None
    trickle: tuple | None = None   # (bytes, seconds): the answer that many bytes at a time
    cut: int | None = None         # only the first that many bytes of the answer, then close
    used: bool = False             # set when a request took this step
    message: object = None         # that request
    done: bool = False             # set once the answer was sent (or the connection closed)
    sent_at: float = 0.0           # time.monotonic() when the answer was sent


def rpc(method, *args, **opts):
    """Any method with any arguments: elements from el(), (name, text) pairs or Raw XML."""
    return Reply(method=method, payload=el("cwmp:" + method, *[_arg(a) for a in args]), **opts)


def inform_response(max_envelopes=1, **opts):
    return rpc("InformResponse", ("MaxEnvelopes", max_envelopes), **opts)


def transfer_complete_response(**opts):
    return rpc("TransferCompleteResponse", **opts)


def get_rpc_methods(**opts):
    return rpc("GetRPCMethods", **opts)


def get_parameter_values(names, **opts):
    names = _names(names)
    return rpc("GetParameterValues",
               _array("ParameterNames", "xsd:string", [el("string", n) for n in names]), **opts)


def get_parameter_attributes(names, **opts):
    names = _names(names)
    return rpc("GetParameterAttributes",
               _array("ParameterNames", "xsd:string", [el("string", n) for n in names]), **opts)


def set_parameter_values(params, key="", **opts):
    """params: (name, value) or (name, value, "xsd:type") items."""
    items = [el("ParameterValueStruct", el("Name", p[0]),
                el("Value", str(p[1]), attrs={"xsi:type": p[2] if len(p) > 2 else "xsd:string"}))
             for p in params]
    return rpc("SetParameterValues", _array("ParameterList", "cwmp:ParameterValueStruct", items),
               ("ParameterKey", key), **opts)


def get_parameter_names(path, next_level, **opts):
    return rpc("GetParameterNames", ("ParameterPath", path), el("NextLevel", _bool(next_level, "nextlevel")),
               **opts)


def set_parameter_attributes(items, **opts):
    """items: (name, notification_change, notification, access_list_change, access_list)."""
    structs = [el("SetParameterAttributesStruct", el("Name", n),
                  el("NotificationChange", _bool(nc)), el("Notification", str(no)),
                  el("AccessListChange", _bool(ac)),
                  _array("AccessList", "xsd:string", [el("string", s) for s in al]))
               for n, nc, no, ac, al in items]
    return rpc("SetParameterAttributes",
               _array("ParameterList", "cwmp:SetParameterAttributesStruct", structs), **opts)


def add_object(name, key="", **opts):
    return rpc("AddObject", ("ObjectName", name), ("ParameterKey", key), **opts)


def delete_object(name, key="", **opts):
    return rpc("DeleteObject", ("ObjectName", name), ("ParameterKey", key), **opts)


def reboot(key="", **opts):
    return rpc("Reboot", ("CommandKey", key), **opts)


def factory_reset(**opts):
    return rpc("FactoryReset", **opts)


def schedule_inform(delay, key="", **opts):
    return rpc("ScheduleInform", ("DelaySeconds", delay), ("CommandKey", key), **opts)


def download(key, file_type, url, username="", password="", file_size=0, target="", delay=0,
             success_url="", failure_url="", **opts):
    return rpc("Download", ("CommandKey", key), ("FileType", file_type), ("URL", url),
               ("Username", username), ("Password", password), ("FileSize", file_size),
               ("TargetFileName", target), ("DelaySeconds", delay), ("SuccessURL", success_url),
               ("FailureURL", failure_url), **opts)


def upload(key, file_type, url, username="", password="", delay=0, **opts):
    return rpc("Upload", ("CommandKey", key), ("FileType", file_type), ("URL", url),
               ("Username", username), ("Password", password), ("DelaySeconds", delay), **opts)


def fault(code, string="", faultcode="Server", **opts):
    """A SOAP Fault from the ACS (8005 asks the agent to retry its request)."""
    detail = el("cwmp:Fault", el("FaultCode", str(code)), el("FaultString", string))
    payload = el("SOAP-ENV:Fault", el("faultcode", faultcode), el("faultstring", "CWMP fault"),
                 el("detail", detail))
    return Reply(method="Fault", payload=payload, **opts)


def no_content(**opts):
    return Reply(status=204, **opts)


def redirect(location, **opts):
    return Reply(status=307, headers=[("Location", location)], **opts)


def status(code, body=None, headers=(), **opts):
    """Any other status (500, ...), with an optional body."""
    return Reply(status=code, body=body, headers=list(headers), **opts)


def challenge(scheme=None, **opts):
    """A scripted 401 with a Basic or Digest challenge (default: the ACS's scheme, else Digest);
    the credentials that follow are checked and recorded even where the ACS demands none."""
    return Reply(status=401, challenge=scheme, **opts)


# ---- GenieACS's discovery and default provisioning ------------------------------------------

# What GenieACS 1.2's default presets declare on an InternetGatewayDevice: its "default"
# provision (hourly refreshes) and its "inform" provision (daily). "*" stands for any instance.
GENIEACS_DECLARED = (
    "InternetGatewayDevice.DeviceInfo.HardwareVersion",
    "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
    "InternetGatewayDevice.WANDevice.*.WANConnectionDevice.*.WANIPConnection.*.MACAddress",
    "InternetGatewayDevice.WANDevice.*.WANConnectionDevice.*.WANIPConnection.*.ExternalIPAddress",
    "InternetGatewayDevice.WANDevice.*.WANConnectionDevice.*.WANPPPConnection.*.Username",
    "InternetGatewayDevice.LANDevice.*.WLANConfiguration.*.SSID",
    "InternetGatewayDevice.LANDevice.*.Hosts.Host.*.HostName",
    "InternetGatewayDevice.LANDevice.*.Hosts.Host.*.IPAddress",
    "InternetGatewayDevice.LANDevice.*.Hosts.Host.*.MACAddress",
    "InternetGatewayDevice.ManagementServer.ConnectionRequestUsername",
    "InternetGatewayDevice.ManagementServer.ConnectionRequestPassword",
    "InternetGatewayDevice.ManagementServer.PeriodicInformEnable",
    "InternetGatewayDevice.ManagementServer.PeriodicInformInterval",
    "InternetGatewayDevice.ManagementServer.PeriodicInformTime",
)


def _under(path, pattern):
    """Whether the object path (ending in ".") lies on the way to the pattern."""
    have = path.rstrip(".").split(".") if path else []
    want = pattern.split(".")
    return len(have) < len(want) and all(w == "*" and h.isdigit() or w == h
                                         for h, w in zip(have, want))


def _matches(name, pattern):
    have, want = name.split("."), pattern.split(".")
    return len(have) == len(want) and all(w == "*" and h.isdigit() or w == h
                                          for h, w in zip(have, want))


def genieacs_time(seconds):
    """A dateTime the way GenieACS writes it (UTC, milliseconds, "Z")."""
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(int(seconds))) + \
        f".{int(round((seconds % 1) * 1000)):03d}Z"


class GenieACSProvision:
    """The requests GenieACS 1.2 sends a device with its default presets, as the ACS's default
    answer (ACS(mode="genieacs", default=GenieACSProvision(...))): after the Inform, its
    discovery walks the tree with GetParameterNames (NextLevel true, level by level from the
    empty path) towards every declared parameter (declared=None: the whole tree, as a refresh
    of the root does), reads what it found with GetParameterValues
    (at most 32 names each), runs the queued tasks, then applies the "inform" provision: the
    connection-request credentials and the periodic-inform settings in one SetParameterValues
    (only values that differ from what the device reported; the password always, as the device
    reads it back empty). The session then ends with 204. Later sessions only inform, like a
    device whose declarations are fresh.

    tasks: what an operator queued, run in order after the discovery, each one of
      ("addObject", TABLE.)          AddObject, then GetParameterNames of the table (NextLevel
                                     true) to learn the new instance and its writability
      ("deleteObject", INSTANCE.)    GetParameterNames of its table first; DeleteObject only when
                                     the instance is reported writable (else the task ends
                                     without doing anything, as GenieACS's does), then the
                                     table's names again
      ("deleteObject", "added")      the same for the instance the last addObject created
      ("setParameterAttributes", [(NAME, NOTIFICATION), ...])
      ("setParameterValues", [(NAME, VALUE, TYPE), ...])   "{added}" in a NAME stands for the
                                     instance the last addObject created
    The provision's names are under the root the walk found (InternetGatewayDevice. or Device.).
    Recorded per provisioning session: self.discovered (name -> Writable), self.values
    (name -> value), self.task_log (text lines), self.sets (the SetParameterValues items)."""

    def __init__(self, interval=300, inform_time=None, cr_user=None, cr_password="genie-cr-pw",
                 tasks=(), declared=GENIEACS_DECLARED, every_session=False):
        self.interval, self.inform_time = interval, inform_time
        self.cr_user, self.cr_password = cr_user, cr_password
        self.tasks, self.declared, self.every_session = list(tasks), declared, every_session
        self.discovered, self.values, self.task_log, self.sets = {}, {}, [], []
        self.sessions_done = 0
        self._lock = threading.Lock()
        self._plan = {}  # session index -> generator of requests

    def __call__(self, msg):
        with self._lock:
            if msg.rpc == "Inform":
                if self.cr_user is None:
                    self.cr_user = "-".join(msg.find(k) or "" for k in
                                            ("OUI", "ProductClass", "SerialNumber"))
                if self.sessions_done == 0 or self.every_session:
                    self._plan[msg.session] = self._session()
                    next(self._plan[msg.session])  # primed: waits for the first answer
                return inform_response()
            plan = self._plan.get(msg.session)
            if plan is None:
                return ACS.default_reply(msg)
            try:
                return plan.send(msg)
            except StopIteration:
                del self._plan[msg.session]
                self.sessions_done += 1
                return no_content()

    def _session(self):
        """A generator: sent each answer of the device, yields the next request."""
        msg = yield
        # Discovery: level by level, only where a declared parameter may lie.
        queue, params = [""], []
        everything = self.declared is None
        while queue:
            path = queue.pop(0)
            msg = yield get_parameter_names(path, True)
            for name, writable in msg.infos:
                self.discovered[name] = writable
                if name.endswith("."):
                    if everything or any(_under(name, p) for p in self.declared):
                        queue.append(name)
                elif everything or any(_matches(name, p) for p in self.declared):
                    params.append(name)
        roots = [n for n in self.discovered if n.count(".") == 1 and n.endswith(".")]
        ms = (roots[0] if roots else "InternetGatewayDevice.") + "ManagementServer."
        for i in range(0, len(params), 32):
            msg = yield get_parameter_values(params[i:i + 32])
            for name, value, _ in msg.params:
                self.values[name] = value
        added = None
        for kind, arg in self.tasks:
            if kind == "setParameterValues":
                items = [el("ParameterValueStruct", el("Name", n.replace("{added}", added or "")),
                            el("Value", v, attrs={"xsi:type": t})) for n, v, t in arg]
                msg = yield rpc("SetParameterValues",
                                _array("ParameterList", "cwmp:ParameterValueStruct", items),
                                ("ParameterKey", "task"))
                self.task_log.append(f"setParameterValues {msg.rpc} {msg.find('Status')}")
            elif kind == "setParameterAttributes":
                msg = yield set_parameter_attributes([(n, True, no, False, []) for n, no in arg])
                self.task_log.append(f"setParameterAttributes {msg.rpc}")
            elif kind == "addObject":
                msg = yield add_object(arg)
                number = msg.find("InstanceNumber")
                self.task_log.append(f"addObject {arg} {msg.rpc} {number}")
                if number:
                    added = f"{arg}{number}."
                msg = yield get_parameter_names(arg, True)
                self.discovered.update(dict(msg.infos))
            elif kind == "deleteObject":
                instance = added if arg == "added" else arg
                table = instance.rstrip(".").rsplit(".", 1)[0] + "."
                msg = yield get_parameter_names(table, True)
                infos = dict(msg.infos)
                self.discovered.update(infos)
                if infos.get(instance) not in ("1", "true"):
                    self.task_log.append(f"deleteObject {instance} not writable: nothing done")
                    continue
                msg = yield delete_object(instance)
                self.task_log.append(f"deleteObject {instance} {msg.rpc} {msg.find('Status')}")
                msg = yield get_parameter_names(table, True)
                self.discovered.update(dict(msg.infos))
                self.task_log.append(f"after deleteObject {table}: "
                                     + ",".join(n for n, _ in msg.infos))
        # The "inform" provision, in one SetParameterValues.
        want = [(ms + "ConnectionRequestUsername", self.cr_user, "xsd:string"),
                (ms + "ConnectionRequestPassword", self.cr_password, "xsd:string"),
                (ms + "PeriodicInformEnable", Bool(True), "xsd:boolean"),
                (ms + "PeriodicInformInterval", str(self.interval), "xsd:unsignedInt")]
        if self.inform_time is not None:
            want.append((ms + "PeriodicInformTime", genieacs_time(self.inform_time),
                         "xsd:dateTime"))
        changes = [w for w in want if "Password" in w[0] or self.values.get(w[0]) != (
            "true" if isinstance(w[1], Bool) else w[1])]
        if changes:
            self.sets = changes
            items = [el("ParameterValueStruct", el("Name", n), el("Value", v, attrs={"xsi:type": t}))
                     for n, v, t in changes]
            msg = yield rpc("SetParameterValues",
                            _array("ParameterList", "cwmp:ParameterValueStruct", items),
                            ("ParameterKey", ""))
            self.task_log.append(f"provision {msg.rpc} {msg.find('Status')}")


def validate(text, validator=None):
    """Runs the CWMP schema check on one envelope: (True, "") or (False, the complaint)."""
    data = text.encode() if isinstance(text, str) else text
    try:
        r = subprocess.run([validator or VALIDATOR, "-"], input=data, capture_output=True,
                           timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return False, f"validator did not run: {e}"
    return r.returncode == 0, r.stderr.decode("utf-8", "replace").strip()


# ---- what was received ---------------------------------------------------------------------

def _local(tag):
    return tag.rsplit("}", 1)[-1].rsplit(":", 1)[-1]


def _child(node, name):
    return next((c for c in node if _local(c.tag) == name), None) if node is not None else None


def _text(node):
    return (node.text or "") if node is not None else None


def _int(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


@dataclass(eq=False)
class Message:
    """One HTTP request as received, with its CWMP content picked out."""
    index: int
    connection: int
    time: float                  # wall clock when the request was complete
    monotonic: float
    request_line: str
    headers: list                # (name, value) in order
    body: bytes
    raw: bytes                   # exactly the bytes of the request
    session: int = -1
    rpc: str | None = None       # "Inform", "GetParameterValuesResponse", "Fault", ... or None
    cwmp_id: str | None = None
    hold_requests: int | None = None
    events: list = field(default_factory=list)   # (EventCode, CommandKey)
    max_envelopes: int | None = None
    retry_count: int | None = None
    params: list = field(default_factory=list)   # (Name, Value, xsi:type)
    infos: list = field(default_factory=list)    # GetParameterNames: (Name, Writable)
    fault_code: int | None = None
    fault_string: str | None = None
    root: object = None          # the parsed envelope
    parse_error: str | None = None
    auth: str | None = None      # scheme of the Authorization header
    auth_ok: bool | None = None
    auth_params: dict = field(default_factory=dict)
    cookies: dict = field(default_factory=dict)
    valid: bool | None = None    # schema verdict (None: empty body or not checked yet)
    validation: str = ""
    reply_status: int | None = None   # None: closed without an answer
    challenged: bool = False     # answered 401 by the ACS's own authentication check
    refused: str | None = None   # refused by the mode's session rules, and why
    set_cookies: list = field(default_factory=list)  # cookies set in the answer

    @property
    def empty(self):
        return not self.body.strip()

    @property
    def path(self):
        parts = self.request_line.split(" ")
        return parts[1] if len(parts) > 1 else ""

    def header(self, name):
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)

    def find(self, name):
        """Text of the first element of the body with that local name."""
        if self.root is None:
            return None
        return next((_text(n) for n in self.root.iter() if _local(n.tag) == name), None)

    def param(self, name):
        return next((v for n, v, _ in self.params if n == name), None)

    def field(self, name):
        """One recorded field as text, by the names the case files use."""
        simple = {
            "method": self.rpc or ("empty" if self.empty else "?"), "id": self.cwmp_id,
            "hold": self.hold_requests, "events": ", ".join(c for c, _ in self.events),
            "keys": ", ".join(k for _, k in self.events), "max_envelopes": self.max_envelopes,
            "retry_count": self.retry_count, "params": ", ".join(n for n, _, _ in self.params),
            "param_count": len(self.params), "session": self.session,
            "infos": ", ".join(f"{n}={w}" for n, w in self.infos), "info_count": len(self.infos),
            "connection": self.connection, "request_line": self.request_line,
            "auth": self.auth, "auth_ok": self.auth_ok, "valid": self.valid,
            "fault_code": self.fault_code, "fault_string": self.fault_string,
            "cookies": "; ".join(f"{k}={v}" for k, v in self.cookies.items()),
            "refused": self.refused}
        if name in simple:
            value = simple[name]
        elif name.startswith("param:"):
            value = self.param(name[6:])
        elif name.startswith("header:"):
            value = self.header(name[7:])
        else:
            value = self.find(name)
        return "" if value is None else str(value)

    def parse(self):
        if self.empty:
            return
        try:
            self.root = ET.fromstring(self.body)
        except ET.ParseError as e:
            self.parse_error = str(e)
            return
        header = _child(self.root, "Header")
        body = _child(self.root, "Body")
        self.cwmp_id = _text(_child(header, "ID"))
        self.hold_requests = _int(_text(_child(header, "HoldRequests")))
        method = next(iter(body), None) if body is not None else None
        if method is None:
            return
        self.rpc = _local(method.tag)
        for ev in method.iter():
            if _local(ev.tag) == "EventStruct":
                self.events.append((_text(_child(ev, "EventCode")) or "",
                                    _text(_child(ev, "CommandKey")) or ""))
            elif _local(ev.tag) == "ParameterValueStruct":
                value = _child(ev, "Value")
                vtype = next((v for k, v in value.attrib.items() if _local(k) == "type"), "") \
                    if value is not None else ""
                self.params.append((_text(_child(ev, "Name")) or "", _text(value) or "", vtype))
            elif _local(ev.tag) == "ParameterInfoStruct":
                self.infos.append((_text(_child(ev, "Name")) or "",
                                   _text(_child(ev, "Writable")) or ""))
        self.max_envelopes = _int(_text(_child(method, "MaxEnvelopes")))
        self.retry_count = _int(_text(_child(method, "RetryCount")))
        if self.rpc == "Fault":
            self.fault_code = _int(self.find("FaultCode"))
            self.fault_string = self.find("FaultString")

    def summary(self):
        """One line for a console, with secrets masked."""
        what = self.rpc or ("empty POST" if self.empty else "unparsed body")
        parts = [f"#{self.index} session {self.session} conn {self.connection}: {what}"]
        if self.cwmp_id is not None:
            parts.append(f"id={self.cwmp_id}")
        if self.events:
            parts.append("events=" + ",".join(f"{c}/{k}" for c, k in self.events))
        if self.retry_count is not None:
            parts.append(f"RetryCount={self.retry_count}")
        if self.params:
            parts.append("params=" + ", ".join(
                f"{n}={'***' if any(w in n.lower() for w in SECRET_WORDS) else v}"
                for n, v, _ in self.params))
        if self.fault_code is not None:
            parts.append(f"FaultCode={self.fault_code}")
        if self.auth:
            parts.append(f"auth={self.auth}:{'ok' if self.auth_ok else 'refused'}")
        if self.refused:
            parts.append(f"REFUSED: {self.refused}")
        if self.valid is False:
            parts.append("INVALID: " + self.validation)
        return " ".join(parts)


@dataclass(eq=False)
class Session:
    index: int
    messages: list = field(default_factory=list)
    connections: list = field(default_factory=list)

    def methods(self):
        return [m.field("method") for m in self.messages]

    def cookie_echoed(self, name, value):
        """True when every request after the answer that set the cookie carried it back."""
        setter = next((i for i, m in enumerate(self.messages)
                       if (name, value) in m.set_cookies), None)
        later = self.messages[setter + 1:] if setter is not None else []
        return bool(later) and all(m.cookies.get(name) == value for m in later)


class ACSTimeout(AssertionError):
    pass


def _parse_cookie_header(value, into):
    for part in value.split(";"):
        name, eq, val = part.strip().partition("=")
        if eq and name and not name.startswith("$"):
            into[name] = val.strip().strip('"')


_AUTH_ITEM = re.compile(r'([A-Za-z0-9_-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]*))')


def _md5(text):
    return hashlib.md5(text.encode()).hexdigest()


# ---- the server ----------------------------------------------------------------------------

@dataclass(eq=False)
class _Conn:
    index: int
    sock: socket.socket
    buf: bytes = b""
    session: Session | None = None
    authenticated: bool = False
    nonce: str | None = None       # genieacs: the Digest nonce bound to this connection
    auth_failures: int = 0
    informed: bool = False         # an InformResponse went out on this connection
    requested: bool = False        # the ACS has sent a request on it
    cookie: tuple | None = None    # (name, value) the mode's server set
    cwmp_ns: str | None = None     # freeacs: the namespace it answers in


class ACS:
    def __init__(self, script=(), *, port=0, path=None, auth=None, user="cpe",
                 password="cpe-secret", realm=None, auth_sessions=None, cookies=(),
                 validate=True, validator=None, default=None, on_message=None, mode="plain",
                 host="127.0.0.1", tls=None):
        """auth: None, "basic" or "digest", demanded in the sessions of auth_sessions (indexes;
        None: all). cookies: (header name, value) pairs, e.g. ("Set-Cookie", "sid=1; Path=/"),
        sent with the first 200 answer of every session. default: msg -> Reply when the script
        is empty. on_message: called with every recorded message (outside the lock).
        mode: "plain" (this ACS's own ways), or "genieacs" / "freeacs": the wire behaviour of
        those servers (header order and values, their session cookie and its rules, 204 with
        close, their Digest challenges, envelope layout, request IDs, boolean forms); a request
        such a server would refuse gets its refusal without taking a step (field "refused").
        host: the address listened on; an IPv6 one ("::1", or "::" for both families) is
        bracketed in the URL. tls: a server-side ssl.SSLContext: the ACS speaks HTTPS, records
        each handshake's resumption in tls_resumed and each failed handshake in tls_failures."""
        if mode not in MODES:
            raise ValueError(f"unknown ACS mode {mode!r}")
        self.mode = mode
        path = path or ("/tr069" if mode == "freeacs" else "/acs")
        realm = realm or {"plain": "caldrix-acs", "genieacs": "GenieACS", "freeacs": "FreeACS"}[mode]
        self.path, self.auth, self.realm = path, auth, realm
        self.user, self.password = user, password
        self.auth_sessions = None if auth_sessions is None else set(auth_sessions)
        self.cookies = list(cookies)
        self.validating, self.validator = validate, validator
        self.default, self.on_message = default or self.default_reply, on_message
        self.port, self.host, self.tls = port, host, tls
        self.tls_resumed, self.tls_failures = [], []
        self.messages, self.sessions, self.script = [], [], list(script)
        self.connections = 0
        self._cv = threading.Condition()
        self._stopping = threading.Event()
        self._opaque = secrets.token_hex(16)
        self._nonces = set()
        self._after_401 = False
        self._next_id = 0
        self._conns, self._threads = [], []
        self._listener = None
        self._vq = queue.Queue()
        self._pending = 0
        self._pauses = set()

    @property
    def url(self):
        host = "::1" if self.host == "::" else self.host
        host = f"[{host}]" if ":" in host else host
        scheme = "https" if self.tls else "http"
        return f"{scheme}://{host}:{self.port}{self.path}"

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            self._listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY,
                                      0 if self.host == "::" else 1)
        self._listener.bind((self.host, self.port))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._spawn(self._accept_loop)
        self._validator = self._spawn(self._validate_loop)
        return self

    def stop(self):
        """Closes every socket, ends every thread, finishes the schema checks already queued."""
        if self._listener is None:
            return
        self._stopping.set()
        with self._cv:
            for e in self._pauses:
                e.set()
            for c in self._conns:
                self._shut(c.sock)
            self._cv.notify_all()
        self._shut(self._listener)
        while True:  # connection threads first: they may still queue schema checks
            with self._cv:
                alive = [t for t in self._threads if t.is_alive() and t is not self._validator]
            if not alive:
                break
            for t in alive:
                t.join(timeout=30)
        self._vq.put(None)
        self._validator.join(timeout=120)
        self._listener.close()
        self._listener = None

    def push(self, *replies):
        """Appends steps to the script."""
        with self._cv:
            self.script.extend(replies)
            self._cv.notify_all()

    def wait_for(self, predicate, timeout=30.0, what="condition"):
        """Waits until predicate(acs) is true (checked under the lock at every change)."""
        with self._cv:
            result = self._cv.wait_for(lambda: predicate(self), timeout)
            if not result:
                got = "; ".join(m.summary() for m in self.messages) or "nothing"
                raise ACSTimeout(f"timed out after {timeout}s waiting for {what}; received: {got}")
            return result

    def wait_message(self, n, timeout=30.0):
        """The n-th message (0-based) received, once it is there."""
        self.wait_for(lambda a: len(a.messages) > n, timeout, f"message {n}")
        with self._cv:
            return self.messages[n]

    def wait_validated(self, timeout=60.0):
        self.wait_for(lambda a: a._pending == 0, timeout, "the schema checks")

    def invalid(self):
        """Received messages with a body that failed the schema check (after wait_validated)."""
        with self._cv:
            return [m for m in self.messages if not m.empty and m.valid is not True]

    def latest(self, name):
        """Text of the element `name` in the newest received message that has one, or None."""
        with self._cv:
            received = list(self.messages)
        for m in reversed(received):
            value = m.find(name)
            if value is not None:
                return value
        return None

    def open_connections(self):
        """How many client connections are open now."""
        with self._cv:
            return len(self._conns)

    def session_list(self):
        with self._cv:
            return list(self.sessions)

    @staticmethod
    def default_reply(msg):
        if msg.rpc == "Inform":
            return inform_response()
        if msg.rpc == "TransferComplete":
            return transfer_complete_response()
        return no_content()

    # -- threads

    def _spawn(self, fn, *args):
        t = threading.Thread(target=fn, args=args, daemon=True)
        with self._cv:
            self._threads = [x for x in self._threads if x.is_alive()] + [t]
        t.start()
        return t

    @staticmethod
    def _shut(sock):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._cv:
                if self._stopping.is_set():
                    sock.close()
                    return
                conn = _Conn(self.connections, sock)
                self.connections += 1
                self._conns.append(conn)
            self._spawn(self._serve, conn)

    def _validate_loop(self):
        while (msg := self._vq.get()) is not None:
            ok, err = validate(msg.body, self.validator)
            with self._cv:
                msg.valid, msg.validation = ok, err
                self._pending -= 1
                self._cv.notify_all()

    def _handshake(self, conn):
        conn.sock.settimeout(10)
        try:
            conn.sock = self.tls.wrap_socket(conn.sock, server_side=True)
        except (ssl.SSLError, OSError) as e:
            with self._cv:
                self.tls_failures.append(str(e))
                self._cv.notify_all()
            return False
        conn.sock.settimeout(None)
        with self._cv:
            self.tls_resumed.append(conn.sock.session_reused)
            self._cv.notify_all()
        return True

    def _serve(self, conn):
        try:
            if self.tls and not self._handshake(conn):
                return
            while not self._stopping.is_set():
                if not conn.buf:
                    if self.tls:  # no peeking under TLS: what arrives is kept for the request
                        data = conn.sock.recv(65536)
                        if not data:
                            return
                        conn.buf += data
                    elif not conn.sock.recv(1, socket.MSG_PEEK):
                        return  # the client closed
                with self._cv:
                    head = self.script[0] if self.script else None
                    if isinstance(head, Reply) and head.close == "before":
                        self.script.pop(0)
                        head.used = head.done = True
                        self._cv.notify_all()
                        return
                request = self._read_request(conn)
                if request is None:
                    return
                msg, reply = self._take(conn, *request)
                if reply is None:
                    return
                try:
                    going_on = self._answer(conn, msg, reply)
                finally:
                    with self._cv:
                        reply.done, reply.sent_at = True, time.monotonic()
                        self._cv.notify_all()
                if not going_on:
                    return
        except OSError:
            pass
        finally:
            with self._cv:
                self._conns.remove(conn)
                self._cv.notify_all()
            conn.sock.close()

    def _recv_more(self, conn):
        data = conn.sock.recv(65536)
        if not data:
            raise EOFError
        conn.buf += data

    def _read_request(self, conn):
        """(request line, headers, body, raw) or None; a malformed request gets 4xx and None."""
        try:
            while b"\r\n\r\n" not in conn.buf:
                if len(conn.buf) > MAX_HEAD:
                    return self._refuse(conn, 413)
                self._recv_more(conn)
            head, _, rest = conn.buf.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            headers = []
            for line in lines[1:]:
                name, colon, value = line.partition(":")
                if not colon:
                    return self._refuse(conn, 400)
                headers.append((name.strip(), value.strip()))
            hmap = {k.lower(): v for k, v in headers}
            if "transfer-encoding" in hmap:
                return self._refuse(conn, 411)
            length = _int(hmap.get("content-length", "0"))
            if length is None or length < 0:
                return self._refuse(conn, 400)
            if length > MAX_BODY:
                return self._refuse(conn, 413)
            conn.buf = rest
            while len(conn.buf) < length:
                self._recv_more(conn)
        except EOFError:
            return None
        body, conn.buf = conn.buf[:length], conn.buf[length:]
        return lines[0], headers, body, head + b"\r\n\r\n" + body

    def _refuse(self, conn, code):
        conn.sock.sendall(f"HTTP/1.1 {code} {REASONS[code]}\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n".encode())
        return None

    def _take(self, conn, request_line, headers, body, raw):
        """Records the request and chooses its answer."""
        msg = Message(0, conn.index, time.time(), time.monotonic(), request_line, headers, body,
                      raw)
        msg.parse()
        for k, v in headers:
            if k.lower() == "cookie":
                _parse_cookie_header(v, msg.cookies)
        with self._cv:
            msg.index = len(self.messages)
            if conn.session is None:
                if self.sessions and (self._after_401 or msg.rpc != "Inform"):
                    conn.session = self.sessions[-1]
                else:
                    conn.session = Session(len(self.sessions))
                    self.sessions.append(conn.session)
                conn.session.connections.append(conn.index)
            session = conn.session
            msg.session = session.index
            session.messages.append(msg)
            self.messages.append(msg)
            if self.validating and not msg.empty:
                self._pending += 1
                self._vq.put(msg)
            if not self._check_auth(conn, msg):
                msg.challenged, reply = True, challenge()
                if self.mode == "genieacs":
                    conn.auth_failures += 1
                    if conn.auth_failures > 1:  # no second chance on one connection
                        reply = Reply(status=401, challenge="none", close="reply")
            elif (refusal := self._session_rules(conn, msg)) is not None:
                msg.refused, reply = refusal.body, refusal
            elif self.script:
                reply = self.script.pop(0)
            else:
                reply = None
            self._cv.notify_all()
        if reply is None or callable(reply) and not isinstance(reply, Reply):
            reply = (reply or self.default)(msg)
        with self._cv:
            reply.used, reply.message = True, msg
            if reply.close == "after":
                reply.done, reply = True, None
            self._cv.notify_all()
        if self.on_message:
            self.on_message(msg)
        return msg, reply

    # -- authentication

    def _check_auth(self, conn, msg):
        value = msg.header("Authorization")
        if self.mode == "genieacs" and conn.authenticated:
            return True  # later requests on an authenticated connection are not looked at
        if value:
            scheme, _, rest = value.partition(" ")
            msg.auth = scheme
            if scheme.lower() == "basic":
                ok = self._basic_ok(rest.strip())
            elif scheme.lower() == "digest":
                msg.auth_params = {m[1]: m[2] if m[2] is not None else m[3]
                                   for m in _AUTH_ITEM.finditer(rest)}
                ok = self._digest_ok(msg)
            else:
                ok = False
            msg.auth_ok = ok
        demanded = self.auth and (self.auth_sessions is None or msg.session in self.auth_sessions)
        if not demanded:
            return True
        if value is None:
            return conn.authenticated
        conn.authenticated = msg.auth_ok and msg.auth.lower() == self.auth
        return conn.authenticated

    def _basic_ok(self, token):
        try:
            given = base64.b64decode(token, validate=True)
        except ValueError:
            return False
        return hmac.compare_digest(given, f"{self.user}:{self.password}".encode())

    def _digest_ok(self, msg):
        p = msg.auth_params
        with self._cv:
            conn = next((c for c in self._conns if c.index == msg.connection), None)
        if self.mode == "genieacs":
            # The nonce counts only on the connection it was issued on; uri is not compared.
            nonce_ok = conn is not None and p.get("nonce") == conn.nonce
            extra_ok = p.get("qop") in ("auth", "auth-int")
        else:
            nonce_ok = p.get("nonce") in self._nonces
            extra_ok = p.get("uri") == msg.path and p.get("qop") == "auth" and \
                (self.mode != "plain" or p.get("opaque") == self._opaque)
        if (p.get("username") != self.user or p.get("realm") != self.realm or not nonce_ok
                or not extra_ok or p.get("algorithm", "MD5").upper() != "MD5"
                or not re.fullmatch(r"[0-9a-fA-F]{8}", p.get("nc", "")) or not p.get("cnonce")):
            return False
        method = msg.request_line.split(" ")[0]
        ha1 = _md5(f"{self.user}:{self.realm}:{self.password}")
        ha2 = _md5(f"{method}:{p['uri']}")
        want = _md5(f"{ha1}:{p['nonce']}:{p['nc']}:{p['cnonce']}:{p['qop']}:{ha2}")
        return hmac.compare_digest(want, p.get("response", ""))

    def _challenge(self, scheme, conn=None):
        if (scheme or self.auth or "digest") == "basic":
            return f'Basic realm="{self.realm}"'
        if self.mode == "genieacs":
            nonce = secrets.token_hex(16)
            if conn is not None:
                conn.nonce = nonce
            return f'Digest realm="{self.realm}",qop="auth,auth-int",nonce="{nonce}"'
        if self.mode == "freeacs":
            nonce = base64.b64encode(f"{int(time.time() * 1000) + 300000}:{secrets.token_hex(16)}"
                                     .encode()).decode()
            with self._cv:
                self._nonces.add(nonce)
            return f'Digest realm="{self.realm}", qop="auth", nonce="{nonce}"'
        nonce = secrets.token_hex(16)
        with self._cv:
            self._nonces.add(nonce)
        return (f'Digest realm="{self.realm}", qop="auth", nonce="{nonce}", '
                f'opaque="{self._opaque}", algorithm=MD5')

    # -- the session rules of the real servers

    def _session_rules(self, conn, msg):
        """The refusal (a Reply) a real server of the mode gives this request, or None."""
        def bad(text):
            return Reply(status=400, body=text, headers=[("Content-Type", "text/plain")],
                         close="reply")
        if self.mode == "genieacs":
            if msg.rpc == "Inform":
                if conn.informed:
                    return bad("Bad session state")
                method = next(iter(_child(msg.root, "Body")), None)
                if method is None or not method.tag.startswith("{urn:dslforum-org:cwmp-1-0}"):
                    return bad("Unrecognized CWMP version")
                if not msg.find("OUI") or not msg.find("SerialNumber"):
                    return bad("Missing or invalid DeviceId element")
                return None
            if not conn.informed:
                return bad("Invalid session")
            name, value = conn.cookie
            if msg.cookies.get(name) != value:
                return bad("Invalid session")
            if conn.requested and msg.empty:
                return bad("Bad session state")
            return None
        if self.mode == "freeacs":
            if msg.rpc == "Inform":
                conn.cwmp_ns = None if b'xmlns:cwmp="urn:dslforum-org:cwmp-1-0"' in msg.body \
                    else "urn:dslforum-org:cwmp-1-2"
                return None
            if conn.cookie is None or msg.cookies.get(conn.cookie[0]) != conn.cookie[1]:
                # Without its JSESSIONID the request opens a new servlet session, which
                # cannot go on without an Inform: FreeACS ends it with 204.
                return Reply(status=204, body="no JSESSIONID: a new session without Inform")
        return None

    # -- answering

    def _new_id(self):
        with self._cv:
            self._next_id += 1
            n = self._next_id
        ms = int(time.time() * 1000)
        if self.mode == "genieacs":  # ms timestamp, cycle and counter in hex
            return f"{ms:x}{0:02x}{n % 256:02x}"
        if self.mode == "freeacs":
            return f"FREEACS-{ms + n}"
        return f"acs-{n}"

    def _closes(self, reply):
        """Whether the connection closes after this answer."""
        return reply.close == "reply" or (self.mode != "plain" and reply.status == 204)

    def render(self, msg, reply, conn=None):
        """The exact bytes of the answer to msg (on conn, whose mode state it updates)."""
        if reply.raw is not None:
            return reply.raw(msg) if callable(reply.raw) else reply.raw
        body = reply.body
        if body is None and reply.payload is not None:
            cwmp_id = reply.cwmp_id
            if cwmp_id is AUTO:
                if reply.method.endswith("Response") or reply.method == "Fault":
                    cwmp_id = msg.cwmp_id if msg else None
                else:
                    cwmp_id = self._new_id()
            body = envelope(reply.payload, cwmp_id, reply.hold, self.mode,
                            conn.cwmp_ns if conn is not None else None)
        body = body.encode() if isinstance(body, str) else (body or b"")
        if reply.status == 204:
            body = b""
        if reply.status == 401 and not body and self.mode == "genieacs":
            body = b"Unauthorized"
        extra = []
        if reply.status == 200 and conn is not None and reply.method:
            if self.mode == "genieacs" and reply.method == "InformResponse":
                conn.cookie = ("session", secrets.token_hex(8))
                extra.append(("Set-Cookie", f"session={conn.cookie[1]}"))
            elif self.mode == "freeacs" and conn.cookie is None:
                conn.cookie = ("JSESSIONID", f"node0{secrets.token_hex(12)}.node0")
                extra.append(("Set-Cookie", f"JSESSIONID={conn.cookie[1]}; Path=/; HttpOnly"))
            conn.informed |= reply.method == "InformResponse"
            conn.requested |= not (reply.method.endswith("Response") or reply.method == "Fault")
        if reply.status == 200 and msg is not None:
            with self._cv:
                session = self.sessions[msg.session]
                first = not any(m.set_cookies for m in session.messages)
            if first:
                extra += self.cookies
        extra += list(reply.headers)
        if reply.status == 401 and reply.challenge != "none" and \
                not any(k.lower() == "www-authenticate" for k, _ in extra):
            extra.append(("WWW-Authenticate", self._challenge(reply.challenge, conn)))
        for k, v in extra:
            if msg is not None and k.lower() in ("set-cookie", "set-cookie2"):
                name, _, rest = v.partition("=")
                msg.set_cookies.append((name.strip(), rest.split(";")[0].strip()))
        if reply.chunked and body:
            size = int(reply.chunked)
            body = b"".join(b"%x\r\n" % len(body[i:i + size]) + body[i:i + size] + b"\r\n"
                            for i in range(0, len(body), size)) + b"0\r\n\r\n"
            framing = [("Transfer-Encoding", "chunked")]
        else:
            framing = [("Content-Length", str(len(body)))]
        close = self._closes(reply)
        date = ("Date", email.utils.formatdate(usegmt=True))
        status_line = f"HTTP/1.1 {reply.status} {REASONS.get(reply.status, 'Status')}"
        if self.mode == "genieacs":
            server = [("Server", GENIEACS_SERVER), ("SOAPServer", GENIEACS_SERVER)] \
                if reply.status in (200, 204) else []
            ctype = [("Content-Type", 'text/xml; charset="utf-8"')] \
                if reply.status == 200 and body else []
            conn_line = ("Connection", "close" if close else "keep-alive")
            if reply.status == 400:
                headers = [("Connection", "close")] + framing + extra
            elif reply.status == 204:
                headers = framing + server + extra + [conn_line, date]
            else:
                headers = framing + server + ctype + extra + [date, conn_line]
        elif self.mode == "freeacs":
            ctype = [("Content-Type", "text/xml"), ("SOAPAction", '""')] \
                if reply.status == 200 and body else []
            headers = [date] + extra + ctype + framing + ([("Connection", "close")] if close else [])
        else:
            headers = []
            if body:
                headers.append(("Content-Type", 'text/xml; charset="utf-8"'))
            if reply.status != 204:
                headers += framing
            headers += extra
            if close:
                headers.append(("Connection", "close"))
        lines = [status_line] + [f"{k}: {v}" for k, v in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def _hold(self, what):
        """Waits for a number of seconds or for an Event; False when the ACS stops first."""
        if isinstance(what, threading.Event):
            with self._cv:
                if self._stopping.is_set():
                    return False
                self._pauses.add(what)
            what.wait(300)
            return not self._stopping.is_set()
        return not self._stopping.wait(what)

    def _answer(self, conn, msg, reply):
        if reply.late is not None:  # built from what was received so far
            reply = reply.late(msg, self)
        if reply.stall and not self._hold(reply.stall):
            return False
        data = self.render(msg, reply, conn)
        with self._cv:
            msg.reply_status = reply.status
            self._after_401 = reply.status == 401
        if reply.cut is not None:
            conn.sock.sendall(data[:reply.cut])
            return False
        if reply.trickle:
            size, pause = reply.trickle
            for at in range(0, len(data), size):
                conn.sock.sendall(data[at:at + size])
                if at + size < len(data) and not self._hold(pause):
                    return False
            return not self._closes(reply)
        if reply.split:
            head_end = data.index(b"\r\n\r\n") + 4
            if reply.split == "parts":
                cuts = [data.index(b"\r\n") + 2, head_end]
            elif reply.split is True:
                cuts = [head_end + (len(data) - head_end) // 2]
            else:
                cuts = [reply.split]
            done = 0
            for cut in cuts:
                conn.sock.sendall(data[done:cut])
                done = cut
                if not self._hold(reply.pause):
                    return False
            data = data[done:]
        conn.sock.sendall(data)
        return not self._closes(reply)


# ---- command line --------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description="Scripted CWMP ACS on 127.0.0.1")
    ap.add_argument("--port", type=int, default=7547, help="0 picks a free port")
    ap.add_argument("--path", default="/acs")
    ap.add_argument("--script", help="a case file whose replies are played in order")
    ap.add_argument("--auth", choices=["basic", "digest"])
    ap.add_argument("--user", default="cpe")
    ap.add_argument("--sessions", type=int, default=0,
                    help="exit once this many sessions have ended with 204 (0: run until killed)")
    ap.add_argument("--verbose", action="store_true", help="also print every body received")
    args = ap.parse_args(argv)
    def show(msg):
        print(msg.summary(), flush=True)
        if args.verbose and not msg.empty:
            print(redact(msg.body.decode("utf-8", "replace")), flush=True)

    acs = ACS(port=args.port, path=args.path, auth=args.auth, user=args.user,
              password=os.environ.get("ACS_PASSWORD", "cpe-secret"), on_message=show)
    acs.start()
    if args.script:
        import cases  # the case-file reader lives beside this file
        try:
            steps = cases.parse_file(args.script).steps
            acs.push(*[s.build(cases.case_variables(acs, args.script)) for s in steps])
        except (cases.CaseError, OSError, ValueError) as e:
            acs.stop()
            print(f"acs: {e}", file=sys.stderr)
            return 2
    print(f"listening on {acs.url}", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    def ended(a):
        ends = sum(m.reply_status == 204 for m in a.messages)
        return a._stopping.is_set() or ends >= args.sessions

    watcher = threading.Thread(target=lambda: (acs.wait_for(ended, None), done.set()))
    if args.sessions:
        watcher.start()
    done.wait()
    acs.stop()
    if args.sessions:
        watcher.join()
    bad = acs.invalid()
    for m in bad:
        print(f"message #{m.index} is not a valid CWMP envelope: {m.validation}", flush=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    sys.exit(main())
