"""Runs the installed gateway programs in private mount and network namespaces and shows what
they do: a store seeded with the factory settings, a local ACS, and Caldrix's boot session in
which the ACS reads and sets PeriodicInformInterval, read back from the store with cfstore."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import acs  # noqa: E402
import sandbox  # noqa: E402

SECRET_LINES = {3, 10}  # agent.conf lines holding the ACS and connection-request passwords
INTERVAL = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"
KEY = "InternetGatewayDevice.ManagementServer.ParameterKey"


def masked_value(name, value):
    """Values of secrets (names with Password, Passphrase or Key) never reach the console."""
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

    server = acs.ACS(boot_session_script(), port=7547, user="cpe", password=os.environ.get("ACS_PASSWORD", "cpe-secret"),
                     auth="digest").start()
    cfstore = os.path.join(prefix, "bin", "cfstore")
    subprocess.run([cfstore, "load", os.path.join(prefix, "share", "cfstore", "defaults")], check=True)
    for csid, value in (("0x00300005", server.url), ("0x00300006", "cpe")):
        subprocess.run([cfstore, "set", csid, value], check=True)
    subprocess.run([cfstore, "set", "0x00300007", server.password], check=True)
    listing = subprocess.run([cfstore, "list"], capture_output=True, text=True, check=True).stdout
    show("configuration store seeded with the factory settings (items and sizes)", listing)

    subprocess.run(["cp", os.path.join(prefix, "share", "caldrix", "param.xml"), conf], check=True)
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
            model = open(conf + "param.xml").read()
            show("parameter tree loaded from param.xml",
                 f"{model.count('<obj ')} objects, {model.count('<param ')} parameters, root "
                 + tree[0].rsplit(":", 1)[-1].strip())
        # The boot session: a Digest challenge, the Inform again with credentials, the empty
        # POST; the ACS reads PeriodicInformInterval, sets it to 600, reads it again; 204.
        server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages), timeout=60,
                        what="the end of the boot session")
        server.wait_validated()
        show(f"messages received by the ACS at {server.url}",
             "\n".join(m.summary() for m in server.messages))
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
        time.sleep(0.2)
        show("system log", "".join(syslog.texts()))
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


if __name__ == "__main__":
    main()
