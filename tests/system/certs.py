"""Certificates for the TLS tests, made at run time with the openssl command: a test CA, server
certificates for the right names (acs.test, 127.0.0.1, ::1), for another host, an expired one,
a self-signed one, one from an unknown CA, and a client certificate. Nothing here is kept."""
import os
import subprocess

SERVER_SAN = "DNS:acs.test,IP:127.0.0.1,IP:::1"


def _run(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def _key(path):
    _run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)
    os.chmod(path, 0o600)


def _ca(d, name):
    key, pem = os.path.join(d, f"{name}.key"), os.path.join(d, f"{name}.pem")
    _key(key)
    _run("req", "-x509", "-new", "-key", key, "-out", pem, "-days", "30", "-subj", f"/CN={name}")
    return key, pem


def _issue(d, name, ca, san, days="30", client=False):
    """name.pem (certificate) and name.key, signed by ca (key, pem) or self-signed (ca None)."""
    key, csr, pem = (os.path.join(d, f"{name}.{x}") for x in ("key", "csr", "pem"))
    ext = os.path.join(d, f"{name}.ext")
    _key(key)
    with open(ext, "w") as f:
        f.write(f"subjectAltName={san}\n" if san else "")
        f.write("extendedKeyUsage=clientAuth\n" if client else "extendedKeyUsage=serverAuth\n")
    if ca is None:
        _run("req", "-x509", "-new", "-key", key, "-out", pem, "-days", days, "-subj", f"/CN={name}",
             "-addext", f"subjectAltName={san}")
    else:
        _run("req", "-new", "-key", key, "-out", csr, "-subj", f"/CN={name}")
        _run("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-CAcreateserial",
             "-out", pem, "-days", days, "-extfile", ext)
    return pem, key


def make(d):
    """Writes the set into directory d; returns a dict of paths."""
    os.makedirs(d, exist_ok=True)
    ca = _ca(d, "test-ca")
    other_ca = _ca(d, "other-ca")
    out = {"ca": ca[1]}
    out["server"] = _issue(d, "server", ca, SERVER_SAN)
    out["other_host"] = _issue(d, "other-host", ca, "DNS:other.test")
    out["expired"] = _issue(d, "expired", ca, SERVER_SAN, days="-1")
    out["self_signed"] = _issue(d, "self-signed", None, SERVER_SAN)
    out["unknown_ca"] = _issue(d, "unknown-ca", other_ca, SERVER_SAN)
    cert, key = _issue(d, "client", ca, "DNS:gateway.test", client=True)
    both = os.path.join(d, "client-both.pem")
    with open(both, "w") as f:
        f.write(open(cert).read() + open(key).read())
    os.chmod(both, 0o600)
    out["client"] = both
    return out
