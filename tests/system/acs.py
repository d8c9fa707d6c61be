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
import hashlib
import hmac
import os
import queue
import re
import secrets
import signal
import socket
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
REASONS = {200: "OK", 204: "No Content", 307: "Temporary Redirect", 400: "Bad Request",
           401: "Unauthorized", 411: "Length Required", 413: "Payload Too Large",
           500: "Internal Server Error"}
MAX_HEAD, MAX_BODY = 65536, 1 << 20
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


def serialize(node, level=0):
    if isinstance(node, str):
        return _t(node)
    name, attrs, kids = node
    a = "".join(f" {k}={quoteattr(str(v))}" for k, v in attrs.items())
    if all(isinstance(k, str) for k in kids):  # text-only stays on its line
        return f"<{name}{a}>{''.join(_t(k) for k in kids)}</{name}>"
    pad = "\n" + "  " * (level + 1)
    inner = "".join(pad + serialize(k, level + 1) for k in kids)
    return f"<{name}{a}>{inner}\n{'  ' * level}</{name}>"


def envelope(payload, cwmp_id=None, hold=None):
    """A whole SOAP envelope around one Body element, with cwmp:ID and HoldRequests if given."""
    head = [el("cwmp:ID", str(cwmp_id), attrs=MUST) if cwmp_id is not None else None,
            el("cwmp:HoldRequests", "1" if int(hold) else "0", attrs=MUST)
            if hold is not None else None]
    header = el("SOAP-ENV:Header", *head) if any(head) else None
    env = el("SOAP-ENV:Envelope", header, el("SOAP-ENV:Body", payload), attrs=NAMESPACES)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + serialize(env) + "\n"


def _arg(a):
    if isinstance(a, tuple) and len(a) == 2:  # (name, text)
        return el(a[0], str(a[1]))
    return a


def _array(name, item_type, items):
    return el(name, *items, attrs={"SOAP-ENC:arrayType": f"{item_type}[{len(items)}]"})


def _bool(v):
    return v if isinstance(v, str) else ("true" if v else "false")


def _names(v):
    return [n.strip() for n in v.split(",")] if isinstance(v, str) else list(v)


@dataclass(eq=False)
class Reply:
    """One scripted answer. status 200 with payload sends an envelope; close is "before" (close
    the connection once the request starts to arrive, without reading it), "after" (read and
    record it, then close without answering) or "reply" (answer, then close); stall waits that
    many seconds (or until a threading.Event is set) before answering; split sends the answer in
    two pieces (an int: the bytes of the first piece; True: the head and half the body) with a
    pause between them (seconds, or an Event that releases the second piece)."""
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
    split: int | bool | None = None
    pause: object = 0.2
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
    return rpc("GetParameterNames", ("ParameterPath", path), ("NextLevel", _bool(next_level)),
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
            "cookies": "; ".join(f"{k}={v}" for k, v in self.cookies.items())}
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


class ACS:
    def __init__(self, script=(), *, port=0, path="/acs", auth=None, user="cpe",
                 password="cpe-secret", realm="caldrix-acs", auth_sessions=None, cookies=(),
                 validate=True, validator=None, default=None, on_message=None):
        """auth: None, "basic" or "digest", demanded in the sessions of auth_sessions (indexes;
        None: all). cookies: (header name, value) pairs, e.g. ("Set-Cookie", "sid=1; Path=/"),
        sent with the first 200 answer of every session. default: msg -> Reply when the script
        is empty. on_message: called with every recorded message (outside the lock)."""
        self.path, self.auth, self.realm = path, auth, realm
        self.user, self.password = user, password
        self.auth_sessions = None if auth_sessions is None else set(auth_sessions)
        self.cookies = list(cookies)
        self.validating, self.validator = validate, validator
        self.default, self.on_message = default or self.default_reply, on_message
        self.port = port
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
        return f"http://127.0.0.1:{self.port}{self.path}"

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", self.port))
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

    def _serve(self, conn):
        try:
            while not self._stopping.is_set():
                if not conn.buf and not conn.sock.recv(1, socket.MSG_PEEK):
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
        if (p.get("username") != self.user or p.get("realm") != self.realm
                or p.get("nonce") not in self._nonces or p.get("opaque") != self._opaque
                or p.get("uri") != msg.path or p.get("qop") != "auth"
                or p.get("algorithm", "MD5").upper() != "MD5"
                or not re.fullmatch(r"[0-9a-fA-F]{8}", p.get("nc", "")) or not p.get("cnonce")):
            return False
        method = msg.request_line.split(" ")[0]
        ha1 = _md5(f"{self.user}:{self.realm}:{self.password}")
        ha2 = _md5(f"{method}:{p['uri']}")
        want = _md5(f"{ha1}:{p['nonce']}:{p['nc']}:{p['cnonce']}:auth:{ha2}")
        return hmac.compare_digest(want, p.get("response", ""))

    def _challenge(self, scheme):
        if (scheme or self.auth or "digest") == "basic":
            return f'Basic realm="{self.realm}"'
        nonce = secrets.token_hex(16)
        with self._cv:
            self._nonces.add(nonce)
        return (f'Digest realm="{self.realm}", qop="auth", nonce="{nonce}", '
                f'opaque="{self._opaque}", algorithm=MD5')

    # -- answering

    def render(self, msg, reply):
        """The exact bytes of the answer to msg."""
        if reply.raw is not None:
            return reply.raw(msg) if callable(reply.raw) else reply.raw
        body = reply.body
        if body is None and reply.payload is not None:
            cwmp_id = reply.cwmp_id
            if cwmp_id is AUTO:
                if reply.method.endswith("Response") or reply.method == "Fault":
                    cwmp_id = msg.cwmp_id if msg else None
                else:
                    with self._cv:
                        self._next_id += 1
                        cwmp_id = f"acs-{self._next_id}"
            body = envelope(reply.payload, cwmp_id, reply.hold)
        body = body.encode() if isinstance(body, str) else (body or b"")
        lines = [f"HTTP/1.1 {reply.status} {REASONS.get(reply.status, 'Status')}"]
        if body:
            lines.append('Content-Type: text/xml; charset="utf-8"')
        if reply.status != 204:
            lines.append(f"Content-Length: {len(body)}")
        extra = list(reply.headers)
        if reply.status == 401 and not any(k.lower() == "www-authenticate" for k, _ in extra):
            extra.append(("WWW-Authenticate", self._challenge(reply.challenge)))
        if reply.status == 200 and msg is not None:
            with self._cv:
                session = self.sessions[msg.session]
                first = not any(m.set_cookies for m in session.messages)
            if first:
                extra += self.cookies
        for k, v in extra:
            lines.append(f"{k}: {v}")
            if msg is not None and k.lower() in ("set-cookie", "set-cookie2"):
                name, _, rest = v.partition("=")
                msg.set_cookies.append((name.strip(), rest.split(";")[0].strip()))
        if reply.close == "reply":
            lines.append("Connection: close")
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
        if reply.stall and not self._hold(reply.stall):
            return False
        data = self.render(msg, reply)
        with self._cv:
            msg.reply_status = reply.status
            self._after_401 = reply.status == 401
        if reply.split:
            cut = reply.split if reply.split is not True else \
                data.index(b"\r\n\r\n") + 4 + (len(data) - data.index(b"\r\n\r\n") - 4) // 2
            conn.sock.sendall(data[:cut])
            if not self._hold(reply.pause):
                return False
            data = data[cut:]
        conn.sock.sendall(data)
        return reply.close != "reply"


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
