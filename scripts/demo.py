"""Runs the installed gateway programs in private mount and network namespaces and shows what
they do: a store seeded with the factory settings, a local ACS, and Caldrix's boot session in
which the ACS reads and sets PeriodicInformInterval, read back from the store with cfstore; then
a firmware download from a local lighttpd, the restart it causes and its TransferComplete.

The ACS and the file server speak HTTPS with certificates from a test CA made for the demo, and
param.xml names that CA; DEMO_TLS=0 keeps both on plain HTTP.
ACS_MODE=plain|genieacs|freeacs picks how the local ACS behaves on the wire (default plain);
ACS_AUTH=digest|basic|none what it demands (default digest)."""
import os
import signal
import ssl
import subprocess
import sys
import threading
import time

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "system"))
sys.path.insert(0, os.path.join(TESTS, "lan_daemon"))
import acs  # noqa: E402
import certs  # noqa: E402
import fileserver  # noqa: E402
import sandbox  # noqa: E402

SECRET_LINES = {3, 10}  # agent.conf lines holding the ACS and connection-request passwords
INTERVAL = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"
KEY = "InternetGatewayDevice.ManagementServer.ParameterKey"
FILE_PASSWORD = os.environ.get("FILE_PASSWORD", "files-secret")


def masked_value(name, value):
    """Values of secrets (names with Password, Passphrase or Key) never reach the console."""
    if name.endswith(("ParameterKey", "CommandKey")):  # not credentials: operators match them
        return value
    if any(w in name for w in ("Password", "Passphrase", "Key")):
        return f"<{len(value)} characters, masked>"
    return value


def boot_session_script():
    """The ACS's side of the boot session: read the interval, set it to 600, read it again."""
    new_value = acs.Raw(
        '<ParameterList SOAP-ENC:arrayType="cwmp:ParameterValueStruct[1]"><ParameterValueStruct>'
        f'<Name>{INTERVAL}</Name><Value xsi:type="xsd:unsignedInt">600</Value>'
        "</ParameterValueStruct></ParameterList>")
    return [acs.inform_response(),
            acs.get_parameter_values([INTERVAL, KEY]),
            acs.rpc("SetParameterValues", new_value, ("ParameterKey", "demo-1")),
            acs.get_parameter_values([INTERVAL, KEY]),
            acs.no_content()]


def read_logs(conf):
    """The lines of cpe.log, with what has already moved on to cpe.log.bak."""
    lines = []
    for name in ("cpe.log.bak", "cpe.log"):
        if os.path.exists(conf + name):
            lines += open(conf + name).read().splitlines()
    return lines


def show(title, text):
    print(f"\n=== {title}")
    print(text.rstrip("\n"))


def main():
    prefix = os.path.abspath(sys.argv[1])
    sandbox.enter()
    sandbox.prepare()
    syslog = sandbox.SyslogSink()
    os.environ["CFSTORE_PATH"] = "/var/lib/cfstore/cfstore.db"
    conf = "/etc/Caldrix/conf/"

    mode = os.environ.get("ACS_MODE", "plain")
    if mode not in acs.MODES:
        sys.exit(f"ACS_MODE must be one of {', '.join(acs.MODES)}")
    auth = os.environ.get("ACS_AUTH", "digest")
    if auth not in ("digest", "basic", "none"):
        sys.exit("ACS_AUTH must be digest, basic or none")
    made, tls = None, None
    if os.environ.get("DEMO_TLS", "1") != "0":
        made = certs.make("/run/demo-certs")
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*made["server"])
    server = acs.ACS(boot_session_script(), port=8085 if mode == "freeacs" else 7547, user="cpe",
                     password=os.environ.get("ACS_PASSWORD", "cpe-secret"),
                     auth=None if auth == "none" else auth, mode=mode, tls=tls).start()
    print(f"local ACS in mode {mode} ({auth} authentication) at {server.url}")
    cfstore = os.path.join(prefix, "bin", "cfstore")
    subprocess.run([cfstore, "load", os.path.join(prefix, "share", "cfstore", "defaults")], check=True)
    for csid, value in (("0x00300005", server.url), ("0x00300006", "cpe")):
        subprocess.run([cfstore, "set", csid, value], check=True)
    subprocess.run([cfstore, "set", "0x00300007", server.password], check=True)
    listing = subprocess.run([cfstore, "list"], capture_output=True, text=True, check=True).stdout
    show("configuration store seeded with the factory settings (items and sizes)", listing)

    model = open(os.path.join(prefix, "share", "caldrix", "param.xml")).read()
    if made:
        # The CA the ACS's and the file server's certificates are checked against.
        model = model.replace("  </functions>", f'    <ca_cert name="{made["ca"]}"/>\n  </functions>', 1)
    with open(conf + "param.xml", "w") as f:
        f.write(model)
    agent = subprocess.Popen([os.path.join(prefix, "sbin", "Caldrix"), "-F", conf, "-M", "1"],
                             stdin=subprocess.DEVNULL)
    log = conf + "cpe.log"
    try:
        sandbox.wait_for(lambda: os.path.exists(log) and "Invoke init_stun() success" in open(log).read(),
                         what="Caldrix start-up")
        lines = open(log).read().splitlines()
        tree = [l for l in lines if "object name is" in l]
        end = next(i for i, l in enumerate(lines) if "Invoke init_stun() success" in l)
        show("Caldrix start-up (from cpe.log)",
             "\n".join(l for l in lines[:end + 1] if "success" in l.lower() or "fail" in l.lower()
                       or "object name is" in l))
        if tree:
            show("parameter tree loaded from param.xml",
                 f"{model.count('<obj ')} objects, {model.count('<param ')} parameters, root "
                 + tree[0].rsplit(":", 1)[-1].strip())
        # The boot session: a Digest challenge, the Inform again with credentials, the empty
        # POST; the ACS reads PeriodicInformInterval, sets it to 600, reads it again; 204.
        server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages), timeout=60,
                        what="the end of the boot session")
        server.wait_validated()
        if made:
            show("TLS towards the ACS (from cpe.log)",
                 "\n".join(l.split("): ", 1)[-1] for l in read_logs(conf) if "TLS " in l))
        show(f"messages received by the ACS at {server.url} ({mode} mode), with its answers",
             "\n".join(f"{m.summary()}  -> {m.reply_status}"
                       + (f" Set-Cookie {', '.join(n for n, _ in m.set_cookies)}"
                          if m.set_cookies else "")
                       + (f" (cookies back: {', '.join(m.cookies)})" if m.cookies else "")
                       for m in server.messages))
        for m in server.messages:
            if m.rpc in ("GetParameterValuesResponse", "SetParameterValuesResponse"):
                got = ", ".join(f"{n.rsplit('.', 1)[-1]}={masked_value(n, v)}" for n, v, _ in m.params)
                print(f"  {m.rpc}: " + (got or f"Status {m.find('Status')}"))
        bad = server.invalid()
        print("every message validates against the CWMP 1.0 schema" if not bad
              else f"{len(bad)} messages did NOT validate")
        stored = [subprocess.run([cfstore, "get", csid] + extra, capture_output=True, text=True).stdout.strip()
                  for csid, extra in (("0x00300021", ["--as", "u32"]), ("0x80300110", []))]
        show("what the LAN side now reads from the store (cfstore get)",
             f"0x00300021 PeriodicInformInterval: {stored[0]}\n0x80300110 ParameterKey: "
             + ("the key the ACS sent" if stored[1] == "demo-1" else masked_value(KEY, stored[1])))
        connection_request(cfstore, server)
        time.sleep(0.2)
        show("system log", "".join(syslog.texts()))
        firmware_download(cfstore, server, conf, syslog, made)
        # Nobody reads the log after this: a full socket would block the agents started later.
        syslog.close()
        os.unlink("/dev/log")
        rows = open(conf + "agent.conf").read().split("\n")
        masked = [("********" if i + 1 in SECRET_LINES and l else l) for i, l in enumerate(rows)]
        show("agent.conf rebuilt from the store (passwords masked)", "\n".join(masked))
        show("configuration directory", subprocess.run(["ls", "-l", conf], capture_output=True,
                                                       text=True).stdout)

        seconds = float(os.environ.get("DEMO_SECONDS", "5"))
        print(f"\nCaldrix (pid {agent.pid}) waits in its event loop", end="")
        print(" until Ctrl-C." if seconds == 0 else f"; stopping it in {seconds:g} s.", flush=True)
        if seconds == 0:
            agent.wait()
        else:
            time.sleep(seconds)
            if agent.poll() is not None:
                sys.exit(f"Caldrix ended unexpectedly with status {agent.returncode}")
    except KeyboardInterrupt:
        pass
    finally:
        if agent.poll() is None:
            agent.send_signal(signal.SIGTERM)
            agent.wait(10)
        server.stop()
    print("Caldrix stopped.")
    upnp_demo(prefix)


def ask_for_session(cfstore):
    """curl --digest with the store's connection-request credentials, as an ACS would send it:
    the HTTP status, the user name and the URL."""
    def item(csid, kind="text"):
        return subprocess.run([cfstore, "get", csid, "--as", kind], capture_output=True,
                              text=True, check=True).stdout.rstrip("\n")
    port, user, password = item("0x00300011", "u32"), item("0x00300012"), item("0x00300013")
    url = f"http://127.0.0.1:{port}/0"
    # The credentials go to curl on its standard input, not on its command line.
    got = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest",
                          "-K", "-", url], input=f'user = "{user}:{password}"\n',
                         capture_output=True, text=True, timeout=30)
    return got, user, url


def connection_request(cfstore, server):
    """The ACS asks for a session."""
    before = len(server.messages)
    got, user, url = ask_for_session(cfstore)
    server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages[before:]),
                    timeout=30, what="the session opened by the connection request")
    inform = next(m for m in server.messages[before:] if m.rpc == "Inform")
    show(f"connection request: curl --digest -u {user}:******** {url}",
         f"HTTP {got.stdout}; the ACS receives an Inform with the events "
         + ", ".join(f'"{code}"' for code, _ in inform.events))


def firmware_download(cfstore, server, conf, syslog, made):
    """The ACS has the gateway fetch a firmware image from a local lighttpd with Digest
    authentication: the agent answers at once, fetches and checks the image when the session
    ends, flashes it and restarts; the first session after the restart reports the result."""
    files = fileserver.Lighttpd("/run/demo-files", password=FILE_PASSWORD,
                                tls=made["server"] if made else None).start()
    # The agent's system-log lines keep arriving; a full socket would hold the agent up.
    done = threading.Event()

    def drain():
        while not done.wait(0.1):
            syslog.drain()
    drainer = threading.Thread(target=drain, daemon=True)
    drainer.start()
    try:
        image = fileserver.gw_image(1, "GW-2.1.0-demo", os.urandom(500000))
        url = files.put("digest/firmware.img", image)
        before = len(server.messages)
        server.push(acs.inform_response(),
                    acs.download("demo-fw", "1 Firmware Upgrade Image", url, "cpe", FILE_PASSWORD,
                                 len(image), target="firmware.img"),
                    acs.no_content())
        ask_for_session(cfstore)
        tc = server.wait_for(lambda a: [m for m in a.messages[before:] if m.rpc == "TransferComplete"],
                             timeout=60, what="the TransferComplete after the restart")[0]
        server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages[tc.index:]),
                        timeout=30, what="the end of the reporting session")
        server.wait_validated()
        resp = next(m for m in server.messages[before:] if m.rpc == "DownloadResponse")
        inform = next(m for m in server.messages[before:] if m.rpc == "Inform"
                      and any(c == "7 TRANSFER COMPLETE" for c, _ in m.events))
        show(f"Download of a {len(image)}-byte firmware image from lighttpd at {url} (Digest)",
             f"DownloadResponse: Status {resp.find('Status')} (done after the session)\n"
             + "".join(f"device: {line}\n" for line in open("/var/lib/cfstore/gwdevice.log")
                       .read().splitlines() if "firmware" in line or "reboot" in line
                       or "stopped" in line)
             + "first Inform after the restart: "
             + ", ".join(f'"{c}"' + (f" ({k})" if k else "") for c, k in inform.events) + "\n"
             + "SoftwareVersion in that Inform: "
             + str(inform.param("InternetGatewayDevice.DeviceInfo.SoftwareVersion")) + "\n"
             + f"TransferComplete: CommandKey {tc.find('CommandKey')}, FaultCode "
             f"{tc.find('FaultCode')}, StartTime {tc.find('StartTime')}, CompleteTime "
             f"{tc.find('CompleteTime')}\n"
             + f"dl.conf after the TransferCompleteResponse: {os.path.getsize(conf + 'dl.conf')} bytes"
             + "".join("\n" + l.split("): ", 1)[-1] for l in read_logs(conf)
                       if "TLS with the file server" in l))
    finally:
        done.set()
        drainer.join()  # the caller closes the log socket next
        files.stop()


def upnp_demo(prefix):
    """KervUPnP in its own network namespace beside a control point on the LAN side."""
    import re
    import xml.etree.ElementTree as ET
    import upnp_cp as cp
    import upnp_net as net

    net.build()
    stubs = "/var/lib/kervupnp-stubs"
    net.make_stubs(stubs, "/var/log/stand-ins.log")
    net.install_scpds(os.path.join(prefix, "share", "kervupnp", "xml"))
    subprocess.run([os.path.join(prefix, "bin", "cfstore"), "set", "0x80010002", "203.0.113.7",
                    "--as", "ip"], check=True)
    listener = cp.NotifyListener(net.CP_LAN)
    daemon = net.Daemon(os.path.join(prefix, "sbin", "KervUPnP"), os.environ["CFSTORE_PATH"], stubs,
                        "/var/log/kervupnp.out")
    try:
        if not daemon.wait_listening():
            sys.exit("KervUPnP did not start:\n" + daemon.output())
        show("KervUPnP wan0 lan0 (in namespace gw, LAN 192.168.1.1; control point 192.168.1.10)",
             daemon.output() + open("/var/log/stand-ins.log").read())
        answers = cp.msearch("ssdp:all", net.CP_LAN, 1, wait=0.5)
        usns = sorted({re.search(r"USN:([^\r]*)", a).group(1) for a in answers})
        show(f"M-SEARCH ssdp:all: {len(answers)} answers, {len(usns)} distinct USNs",
             "\n".join(usns[:6]) + "\n...")
        _, body = cp.split_response(cp.http_get(net.GW_LAN, "/desc.xml"))
        ns = {"d": "urn:dslforum-org:device-1-0"}
        lines = []

        def walk(dev, depth):
            lines.append("  " * depth + dev.findtext("d:deviceType", namespaces=ns))
            for svc in dev.findall("d:serviceList/d:service", ns):
                lines.append("  " * depth + "  - " + svc.findtext("d:serviceType", namespaces=ns))
            for sub in dev.findall("d:deviceList/d:device", ns):
                walk(sub, depth + 1)

        walk(ET.fromstring(body).find("d:device", ns), 0)
        show("device tree from /desc.xml", "\n".join(lines))
        _, body = cp.split_response(cp.soap_request(net.GW_LAN, "DeviceInfo", "DeviceInfoGetInfo"))
        show("DeviceInfoGetInfo", "\n".join(f"{m[0]} = {m[1]}" for m in
                                            re.findall(r"<(New\w+)>([^<]*)<", body.decode())))
        head, _ = cp.split_response(cp.soap_request(net.GW_LAN, "ManagementServer",
                                                    "SetManagementServerURL", [("NewURL", "x")]))
        show("SetManagementServerURL without credentials", head)
        callback = cp.CallbackServer(net.CP_LAN)
        answer = cp.subscribe(net.GW_LAN, "/Layer3Forwarding",
                              f"http://{net.CP_LAN}:{callback.port}/events")
        sandbox.wait_for(lambda: callback.events, what="the initial event")
        show("SUBSCRIBE /Layer3Forwarding", answer)
        show("initial NOTIFY received", "\n\n".join(callback.events[0]))
        callback.close()
    finally:
        daemon.stop()
    sandbox.wait_for(lambda: len(listener.with_nts("byebye")) >= 43, what="byebye")
    listener.close()
    print(f"\nKervUPnP stopped by SIGTERM after its byebye burst "
          f"({len(listener.with_nts('byebye'))} announcements).")
    round_trip(prefix, stubs)


def round_trip(prefix, stubs):
    """ACS -> store -> LAN -> store -> ACS: what one side sets, the other reads and uses."""
    import roundtrip
    print("\n=== round trip through the store: ACS -> Caldrix -> LAN control point -> Caldrix")
    seen = roundtrip.run(os.path.join(prefix, "sbin", "Caldrix"),
                         os.path.join(prefix, "share", "caldrix", "param.xml"),
                         os.path.join(prefix, "sbin", "KervUPnP"),
                         os.path.join(prefix, "bin", "cfstore"), os.environ["CFSTORE_PATH"], stubs,
                         "/var/log", os.environ.get("ACS_PASSWORD", "cpe-secret"),
                         os.path.join(prefix, "share", "cfstore", "defaults"), show=show)
    if seen["second_informs"] < 1:
        sys.exit("Caldrix did not reach the new ACS")


if __name__ == "__main__":
    main()
