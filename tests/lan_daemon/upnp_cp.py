"""A small UPnP control point of our own: SSDP search and listening, HTTP GET, SOAP calls with
Digest credentials, and GENA subscriptions with a callback server."""
import hashlib
import os
import re
import socket
import struct
import threading
import time

SSDP_ADDR = ("239.255.255.250", 1900)


def msearch(st, src_ip, mx=1, extra="", dest=SSDP_ADDR, wait=1.5, raw=None):
    """Sends one M-SEARCH from src_ip and returns the answers received within `wait` s."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((src_ip, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src_ip))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 4)
    if raw is None:
        mxl = "" if mx is None else "MX: %s\r\n" % mx
        raw = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
               "%sST: %s\r\n%s\r\n" % (mxl, st, extra))
    s.sendto(raw.encode(), dest)
    out = []
    deadline = time.monotonic() + wait
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            data, _ = s.recvfrom(2048)
        except socket.timeout:
            break
        out.append(data.decode())
    s.close()
    return out


class NotifyListener:
    """Collects SSDP NOTIFY datagrams that reach `ifaddr` on the multicast group."""

    def __init__(self, ifaddr):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("239.255.255.250", 1900))
        mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(ifaddr))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.sock.settimeout(0.1)
        self.messages = []
        self._stop = False
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def _run(self):
        while not self._stop:
            try:
                data, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if data.startswith(b"NOTIFY"):
                self.messages.append(data.decode())

    def with_nts(self, nts):
        return [m for m in list(self.messages) if "NTS: ssdp:%s\r\n" % nts in m]

    def close(self):
        self._stop = True
        self._t.join()
        self.sock.close()


def header(msg, name):
    m = re.search(r"\r\n%s: ?([^\r]*)\r\n" % re.escape(name), msg, re.I)
    return m.group(1) if m else None


def http_raw(host, request, port=8080, timeout=5.0, chunks=None, source=None):
    """Sends bytes (optionally split into chunks with short gaps) from `source` (an address of
    this host, or any) and reads to the close."""
    s = socket.create_connection((host, port), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    if chunks:
        for c in chunks:
            s.sendall(c)
            time.sleep(0.05)
    else:
        s.sendall(request)
    data = b""
    while True:
        try:
            b = s.recv(65536)
        except socket.timeout:
            break
        if not b:
            break
        data += b
    s.close()
    return data


def http_get(host, path, port=8080):
    return http_raw(host, ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode())


def split_response(data):
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode(), body


def envelope(service, action, args=()):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in args)
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            'envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="urn:dslforum-org:service:%s:1">%s</u:%s></s:Body></s:Envelope>'
            % (action, service, inner, action))


def soap_request(host, service, action, args=(), authorization=None, port=8080, body=None,
                 soapaction=None):
    body = envelope(service, action, args) if body is None else body
    path = "/upnp/service/%s" % service
    sa = soapaction or "urn:dslforum-org:service:%s:1#%s" % (service, action)
    req = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"%s\"\r\nContent-Length: %d\r\n" % (path, host, port, sa, len(body)))
    if authorization:
        req += "Authorization: %s\r\n" % authorization
    return http_raw(host, (req + "\r\n" + body).encode(), port)


def digest_authorization(challenge_head, user, password, uri, method="POST", nc="00000001"):
    ch = header("\r\n" + challenge_head + "\r\n", "WWW-Authenticate")
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', ch[len("Digest "):]))
    realm, nonce = params["realm"], params["nonce"]
    cnonce = os.urandom(8).hex()
    ha1 = hashlib.md5(("%s:%s:%s" % (user, realm, password)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    resp = hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2)).encode()).hexdigest()
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, '
            'cnonce="%s", response="%s", algorithm=MD5' % (user, realm, nonce, uri, nc, cnonce,
                                                           resp))


def soap_call_auth(host, service, action, args, user, password):
    """A protected call: first without credentials for the challenge, then with them."""
    first = soap_request(host, service, action, args)
    head, _ = split_response(first)
    if not head.startswith("HTTP/1.1 401"):
        return first
    auth = digest_authorization(head, user, password, "/upnp/service/%s" % service)
    return soap_request(host, service, action, args, authorization=auth)


def element(xml, name):
    m = re.search(r"<%s>(.*?)</%s>" % (name, name), xml, re.S)
    return m.group(1) if m else None


class CallbackServer:
    """Receives GENA NOTIFY requests on ip:port and keeps (head, body) of each."""

    def __init__(self, ip, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((ip, port))
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.events = []
        self._stop = False
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def _run(self):
        while not self._stop:
            try:
                c, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            c.settimeout(2)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    b = c.recv(4096)
                    if not b:
                        break
                    data += b
                head, _, body = data.partition(b"\r\n\r\n")
                m = re.search(rb"Content-Length: (\d+)", head, re.I)
                n = int(m.group(1)) if m else 0
                while len(body) < n:
                    b = c.recv(4096)
                    if not b:
                        break
                    body += b
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            except OSError:
                pass
            c.close()
            self.events.append((head.decode(), body.decode()))

    def close(self):
        self._stop = True
        self._t.join()
        self.sock.close()


def subscribe(host, path, callback=None, timeout=None, sid=None, port=8080, extra="",
              source=None):
    req = "SUBSCRIBE %s HTTP/1.1\r\nHOST: %s:%d\r\n" % (path, host, port)
    if callback:
        req += "CALLBACK: <%s>\r\nNT: upnp:event\r\n" % callback
    if sid:
        req += "SID: %s\r\n" % sid
    if timeout:
        req += "TIMEOUT: %s\r\n" % timeout
    req += extra + "\r\n"
    return http_raw(host, req.encode(), port, source=source).decode()


def unsubscribe(host, path, sid, port=8080, source=None):
    req = "UNSUBSCRIBE %s HTTP/1.1\r\nHOST: %s:%d\r\n" % (path, host, port)
    if sid:
        req += "SID: %s\r\n" % sid
    return http_raw(host, (req + "\r\n").encode(), port, source=source).decode()
