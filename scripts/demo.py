"""Runs the installed gateway programs in a private mount namespace and shows what they do."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import sandbox  # noqa: E402

SECRET_LINES = {3, 10}  # agent.conf lines holding the ACS and connection-request passwords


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

    cfstore = os.path.join(prefix, "bin", "cfstore")
    subprocess.run([cfstore, "load", os.path.join(prefix, "share", "cfstore", "defaults")], check=True)
    listing = subprocess.run([cfstore, "list"], capture_output=True, text=True, check=True).stdout
    show("configuration store seeded with the factory settings (items and sizes)", listing)

    agent = subprocess.Popen([os.path.join(prefix, "sbin", "Caldrix"), "-F", conf, "-M", "1"],
                             stdin=subprocess.DEVNULL)
    log = conf + "cpe.log"
    sandbox.wait_for(lambda: os.path.exists(log) and "Invoke init_stun() success" in open(log).read(),
                     what="Caldrix start-up")
    show(f"Caldrix start-up log ({log})", open(log).read())
    time.sleep(0.1)
    show("system log", "".join(syslog.texts()))
    lines = open(conf + "agent.conf").read().split("\n")
    masked = [("********" if i + 1 in SECRET_LINES and l else l) for i, l in enumerate(lines)]
    show("agent.conf rebuilt from the store (passwords masked)", "\n".join(masked))
    show("configuration directory", subprocess.run(["ls", "-l", conf], capture_output=True,
                                                   text=True).stdout)

    seconds = float(os.environ.get("DEMO_SECONDS", "5"))
    print(f"\nCaldrix (pid {agent.pid}) is up and waiting in its event loop", end="")
    print(" until Ctrl-C." if seconds == 0 else f"; stopping it in {seconds:g} s.", flush=True)
    try:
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
    print("Caldrix stopped.")


if __name__ == "__main__":
    main()
