"""The whole-gateway round trip through the store, shared by the system test and the demo:
the scripted ACS sets ManagementServer.PeriodicInformInterval and the LAN DomainName through
Caldrix; a TR-064 control point on the LAN reads them from KervUPnP (ManagementServerGetInfo,
GetDomainName), then sets the ACS URL and periodic inform with curl --digest
(SetManagementServerURL, SetPeriodicInform); Caldrix, restarted, rebuilds agent.conf from the
store and opens its next session to the new URL. Call inside sandbox.prepare() and
upnp_net.build()."""
import os
import re
import shutil
import signal
import subprocess
import xml.etree.ElementTree as ET

import acs
import sandbox
import upnp_cp as cp
import upnp_net as net

CONF = "/etc/Caldrix/conf/"
INTERVAL = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"
DOMAIN = "InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.DomainName"


def xml_text(v):
    return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def curl_action(service, action, args, password):
    """A protected action as a TR-064 control point sends it: curl --digest as dslf-config, the
    password on curl's standard input. Returns the last response curl received."""
    body = cp.envelope(service, action, [(k, xml_text(v)) for k, v in args])
    url = "http://%s:8080/upnp/service/%s" % (net.GW_LAN, service)
    out = subprocess.run(
        ["curl", "-s", "-i", "--digest", "-K", "-", "-H", 'Content-Type: text/xml; charset="utf-8"',
         "-H", 'SOAPACTION: "urn:dslforum-org:service:%s:1#%s"' % (service, action),
         "--data-binary", body, url],
        input='user = "dslf-config:%s"\n' % password.replace("\\", "\\\\").replace('"', '\\"'),
        capture_output=True, text=True, timeout=30)
    starts = [m.start() for m in re.finditer(r"(?m)^HTTP/1\.1 \d{3}", out.stdout)]
    return out.stdout[starts[-1]:] if starts else out.stdout


def status_of(resp):
    return int(resp.split(" ", 2)[1]) if resp.startswith("HTTP/1.1 ") else 0


def get(service, action):
    """An unprotected action from our control point: (status line, body text)."""
    head, body = cp.split_response(cp.soap_request(net.GW_LAN, service, action))
    return head.split("\r\n", 1)[0], body.decode()


def caldrix_session(caldrix, env, server, out_path, what):
    """Caldrix started on CONF until its session with `server` has ended, then stopped."""
    with open(out_path, "a") as log:
        agent = subprocess.Popen([caldrix, "-F", CONF, "-M", "1"], stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log, env=env)
        try:
            server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages),
                            timeout=60, what=what)
        except acs.ACSTimeout:
            tail = ""
            for path in (out_path, CONF + "cpe.log"):
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        tail += f.read()[-3000:]
            tail += "\n" + " ".join(sorted(os.listdir(CONF)))
            with open(CONF + "agent.conf") as f:
                first_line = f.readline()
            raise AssertionError("%s: Caldrix did not end a session with %s; agent.conf line 1 "
                                 "%r; its output ends:\n%s" % (what, server.url, first_line, tail))
        finally:
            agent.send_signal(signal.SIGTERM)
            agent.wait(10)


def run(caldrix, param_xml, kervupnp, cfstore_bin, db, stubs, scratch, password, defaults,
        interval="1234", domain="acs.lan", new_interval="777", show=None):
    """Plays the round trip; returns what each side saw. `show(title, text)` reports steps."""
    show = show or (lambda title, text: None)
    env = dict(os.environ, CFSTORE_PATH=db)

    def cfstore(*args):
        return subprocess.run([cfstore_bin, *args], capture_output=True, text=True, check=True,
                              env=env).stdout.rstrip("\n")

    shutil.copy(param_xml, CONF + "param.xml")
    sandbox.stun_off(CONF)
    first = acs.ACS([acs.inform_response(),
                     acs.set_parameter_values([(INTERVAL, interval, "xsd:unsignedInt"),
                                               (DOMAIN, domain)], key="roundtrip-1"),
                     acs.no_content()], port=7547, auth="digest", user="cpe",
                    password=password).start()
    second = acs.ACS([], port=7548, path="/moved", auth="digest", user="cpe",
                     password=password).start()
    seen = {"first_acs": first.url, "second_acs": second.url}
    try:
        cfstore("set", "0x00300005", first.url)
        cfstore("set", "0x00300006", "cpe")
        cfstore("set", "0x00300007", password)
        caldrix_session(caldrix, env, first, os.path.join(scratch, "caldrix.out"),
                        "the ACS's SetParameterValues session")
        spv = [m for m in first.messages if m.rpc == "SetParameterValuesResponse"]
        seen["spv_status"] = spv[0].find("Status") if spv else None
        show("1. the ACS at %s sets, through Caldrix" % first.url,
             "%s = %s\n%s = %s\nSetParameterValuesResponse Status %s"
             % (INTERVAL, interval, DOMAIN, domain, seen["spv_status"]))

        daemon = net.Daemon(kervupnp, db, stubs, os.path.join(scratch, "kervupnp-rt.out"),
                            env={"KERVUPNP_DEFAULTS": defaults})
        try:
            if not daemon.wait_listening():
                raise AssertionError("KervUPnP did not start:\n" + daemon.output())
            status, body = get("ManagementServer", "ManagementServerGetInfo")
            info = ET.fromstring(body)
            seen["lan_url"] = info.find(".//NewURL").text
            seen["lan_interval"] = info.find(".//NewPeriodicInformInterval").text
            status2, body = get("LANHostConfigManagement", "GetDomainName")
            seen["lan_domain"] = ET.fromstring(body).find(".//NewDomainName").text
            show("2. a control point on the LAN reads them from KervUPnP",
                 "ManagementServerGetInfo: %s, NewURL=%s NewPeriodicInformInterval=%s\n"
                 "GetDomainName: %s, NewDomainName=%s"
                 % (status, seen["lan_url"], seen["lan_interval"], status2, seen["lan_domain"]))
            seen["sets"] = []
            for action, args in [("SetManagementServerURL", [("NewURL", second.url)]),
                                 ("SetPeriodicInform", [("NewPeriodicInformEnable", "1"),
                                                        ("NewPeriodicInformInterval", new_interval)])]:
                r = curl_action("ManagementServer", action, args, password)
                seen["sets"].append(status_of(r))
            show("3. it moves the gateway to another ACS (curl --digest as dslf-config)",
                 "SetManagementServerURL NewURL=%s: HTTP %d\n"
                 "SetPeriodicInform 1, %s: HTTP %d"
                 % (second.url, seen["sets"][0], new_interval, seen["sets"][1]))
        finally:
            daemon.stop()

        caldrix_session(caldrix, env, second, os.path.join(scratch, "caldrix.out"),
                        "the session with the new ACS")
        with open(CONF + "agent.conf") as f:
            rows = f.read().split("\n")
        seen["agent_conf"] = rows
        seen["second_informs"] = sum(1 for m in second.messages if m.rpc == "Inform")
        show("4. Caldrix restarted: agent.conf lines 1, 4 and 5, and its next session",
             "URL %s\nPeriodicInformEnable %s\nPeriodicInformInterval %s\n"
             "the ACS at %s received %d Inform(s)"
             % (rows[0], rows[3], rows[4], second.url, seen["second_informs"]))
    finally:
        first.stop()
        second.stop()
    return seen
