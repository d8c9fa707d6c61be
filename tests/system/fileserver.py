"""File servers for the transfer tests, benchmark and demo.

Lighttpd is the real peer: started with `lighttpd -D -f <conf>` on 127.0.0.1 (inside the
caller's network namespace), with files under /files/, Basic under /basic/ and Digest under
/digest/ (mod_auth with htpasswd and htdigest files written here), a CGI that keeps every
POST body (/up.cgi in each of the three places) and an access log.

ScriptedServer answers what no packaged server does on purpose: an overlong or split header,
more body than announced, a stall, a 401 after Digest, a redirect, a qop list.
"""
import base64
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import threading
import time
import zlib

REALM = "files"

UPLOAD_CGI = r"""#!/usr/bin/python3
import os, sys
n = int(os.environ.get("CONTENT_LENGTH") or 0)
body = sys.stdin.buffer.read(n) if n else b""
d = "@UPLOADS@"
names = sorted(os.listdir(d))
with open(os.path.join(d, "%04d" % len(names)), "wb") as f:
    f.write(body)
sys.stdout.write("Status: 200 OK\r\nContent-Type: text/plain\r\n\r\nstored %d\r\n" % len(body))
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def gw_image(cls, version, payload):
    """An image in the reference device's format: magic, class (1 firmware, 2 web content,
    3 configuration), version, payload length, CRC-32 of the payload, payload."""
    ver = version.encode().ljust(32, b"\0")
    return (b"GWDEVIMG" + struct.pack("<I", cls) + ver +
            struct.pack("<II", len(payload), zlib.crc32(payload) & 0xFFFFFFFF) + payload)


class Lighttpd:
    def __init__(self, root, user="cpe", password="file-pass-1", host="127.0.0.1", tls=None):
        """tls: (certificate, key) files: HTTPS through mod_openssl."""
        self.root, self.host, self.tls = root, host, tls
        self.user, self.password = user, password
        self.port = free_port()
        self.proc = None
        self.www = os.path.join(root, "www")
        self.uploads = os.path.join(root, "uploads")

    @property
    def url(self):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{'https' if self.tls else 'http'}://{host}:{self.port}"

    def put(self, name, data):
        """Places a file under www (name like "files/fw.img", "digest/fw.img")."""
        path = os.path.join(self.www, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return f"{self.url}/{name}"

    def received(self):
        """The POST bodies the CGI kept, in order."""
        out = []
        for n in sorted(os.listdir(self.uploads)):
            with open(os.path.join(self.uploads, n), "rb") as f:
                out.append(f.read())
        return out

    def access_log(self):
        """The access log; lighttpd writes it out in full when it stops."""
        try:
            with open(os.path.join(self.root, "access.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        os.makedirs(self.uploads, exist_ok=True)
        for d in ("files", "basic", "digest"):
            os.makedirs(os.path.join(self.www, d), exist_ok=True)
            cgi = os.path.join(self.www, d, "up.cgi")
            with open(cgi, "w") as f:
                f.write(UPLOAD_CGI.replace("@UPLOADS@", self.uploads))
            os.chmod(cgi, 0o755)
        sha = base64.b64encode(hashlib.sha1(self.password.encode()).digest()).decode()
        with open(os.path.join(self.root, "htpasswd"), "w") as f:
            f.write(f"{self.user}:{{SHA}}{sha}\n")
        ha1 = hashlib.md5(f"{self.user}:{REALM}:{self.password}".encode()).hexdigest()
        with open(os.path.join(self.root, "htdigest"), "w") as f:
            f.write(f"{self.user}:{REALM}:{ha1}\n")
        conf = os.path.join(self.root, "lighttpd.conf")
        r = self.root
        with open(conf, "w") as f:
            f.write(f"""
server.document-root = "{self.www}"
server.bind = "{self.host}"
server.use-ipv6 = "{'enable' if ':' in self.host else 'disable'}"
server.port = {self.port}
server.modules = ("mod_auth", "mod_authn_file", "mod_cgi", "mod_accesslog"{', "mod_openssl"' if self.tls else ''})
{f'ssl.engine = "enable"{chr(10)}ssl.pemfile = "{self.tls[0]}"{chr(10)}ssl.privkey = "{self.tls[1]}"' if self.tls else ''}
server.errorlog = "{r}/error.log"
accesslog.filename = "{r}/access.log"
mimetype.assign = ("" => "application/octet-stream")
cgi.assign = (".cgi" => "")
cgi.execute-x-only = "enable"
server.max-keep-alive-requests = 0
$HTTP["url"] =~ "^/basic/" {{
  auth.backend = "htpasswd"
  auth.backend.htpasswd.userfile = "{r}/htpasswd"
  auth.require = ("" => ("method" => "basic", "realm" => "{REALM}", "require" => "valid-user"))
}}
$HTTP["url"] =~ "^/digest/" {{
  auth.backend = "htdigest"
  auth.backend.htdigest.userfile = "{r}/htdigest"
  auth.require = ("" => ("method" => "digest", "realm" => "{REALM}", "require" => "valid-user"))
}}
""")
        lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
        self.proc = subprocess.Popen([lighttpd, "-D", "-f", conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("lighttpd did not start: " + self.proc.stderr.read().decode())
            try:
                socket.create_connection((self.host, self.port), timeout=0.2).close()
                return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("lighttpd did not listen")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _digest_ok(header, user, password, method):
    fields = {}
    rest = header.split(" ", 1)[1] if " " in header else ""
    for part in rest.split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            fields[k.strip()] = v.strip().strip('"')
    ha1 = hashlib.md5(f"{user}:{fields.get('realm')}:{password}".encode()).hexdigest()
    ha2 = hashlib.md5(f"{method}:{fields.get('uri')}".encode()).hexdigest()
    want = hashlib.md5(":".join([ha1, fields.get("nonce", ""), fields.get("nc", ""),
                                 fields.get("cnonce", ""), fields.get("qop", ""), ha2])
                       .encode()).hexdigest()
    return fields.get("qop") == "auth" and fields.get("response") == want


class ScriptedServer:
    """Answers by path: /bighead, /splithead, /long, /stall, /trickle (a byte every 2 s, never
    silent long enough for a receive to time out), /redirect, /quote500, /garbage,
    /digest-refused, /qoplist (Digest with qop "auth,auth-int"; user cpe, password pw)."""

    def __init__(self, body=b""):
        self.body = body  # what the paths that succeed send
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.release = threading.Event()
        self._stop = False
        threading.Thread(target=self._loop, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self._stop = True
        self.release.set()
        self.sock.close()

    def _loop(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            head = data.split(b"\r\n\r\n")[0].decode("latin-1")
            self.requests.append(head)
            path = head.split(" ")[1]
            auth = next((l.split(":", 1)[1].strip() for l in head.split("\r\n")[1:]
                         if l.lower().startswith("authorization:")), None)
            ok = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(self.body)
            if path == "/bighead":
                conn.sendall(b"HTTP/1.1 200 OK\r\nX-Pad: " + b"a" * 21000 + b"\r\n\r\n" + self.body)
            elif path == "/splithead":
                whole = ok + self.body
                for i in range(0, len(whole), 7):
                    conn.sendall(whole[i:i + 7])
                    time.sleep(0.002)
            elif path == "/long":
                conn.sendall(ok + self.body + b"0123456789")
            elif path == "/stall":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc")
                self.release.wait(60)
            elif path == "/trickle":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
                while not self.release.wait(2):
                    try:
                        conn.sendall(b"x")
                    except OSError:
                        return
            elif path == "/garbage":
                conn.sendall(b"nonsense\r\n\r\n")
            elif path == "/redirect":
                conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n")
            elif path == "/quote500":
                page = b"<html>200 OK was not to be</html>"
                conn.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: %d\r\n\r\n%s"
                             % (len(page), page))
            elif path in ("/digest-refused", "/qoplist"):
                challenge = (b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="r", '
                             b'nonce="n0nce", qop="auth,auth-int"\r\nContent-Length: 0\r\n\r\n')
                if auth is None or not auth.startswith("Digest"):
                    conn.sendall(challenge)
                elif path == "/qoplist" and _digest_ok(auth, "cpe", "pw", head.split(" ")[0]):
                    conn.sendall(ok + self.body)
                else:
                    conn.sendall(challenge)
            else:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
