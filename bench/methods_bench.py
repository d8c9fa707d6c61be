"""Scenario benchmark of the parameter methods of Caldrix against the scripted ACS on loopback,
in private namespaces.

Measures (medians over the rounds, one session): the time from the moment the ACS has sent a
request to the moment the agent's whole answer has arrived, for GetParameterValues of
"InternetGatewayDevice." and of a partial path, SetParameterValues of 50 parameters (each
written back with the value it has), GetParameterNames of the whole tree with NextLevel
false and SetParameterAttributes of every parameter (passive and off in turns); then the
resident memory of the agent over many periodic sessions that each read the whole tree's names,
which must stay flat.

Use: methods_bench.py PREFIX [--rounds N] [--sessions N], PREFIX an installed tree
(cmake --install). A periodic session starts every second, so --sessions 1000 takes about 17
minutes.
"""
import argparse
import os
import statistics

import harness  # noqa: E402
from harness import fresh_state, rss_kib, sessions_ended, start_agent, stop  # noqa: E402
import acs  # noqa: E402
from acs import Raw  # noqa: E402

ROOT = "InternetGatewayDevice."
PARTIAL = "InternetGatewayDevice.ManagementServer."
SPA = "SetParameterAttributes of every parameter"
XSD = {"xsd:string": "xsd:string", "xsd:unsignedInt": "xsd:unsignedInt", "xsd:int": "xsd:int",
       "xsd:boolean": "xsd:boolean", "xsd:dateTime": "xsd:dateTime",
       "SOAP-ENC:base64": "SOAP-ENC:base64"}


def gpv(name):
    return acs.get_parameter_values([name])


def gpn(path, next_level="false"):
    return acs.rpc("GetParameterNames", Raw(f"<ParameterPath>{path}</ParameterPath>"),
                   Raw(f"<NextLevel>{next_level}</NextLevel>"))


def spa_all(noti):
    """SetParameterAttributes of every parameter of the tree, through the root's partial path."""
    return acs.rpc("SetParameterAttributes",
                   Raw('<ParameterList SOAP-ENC:arrayType="cwmp:SetParameterAttributesStruct[1]">'
                       f"<SetParameterAttributesStruct><Name>{ROOT}</Name>"
                       "<NotificationChange>1</NotificationChange>"
                       f"<Notification>{noti}</Notification>"
                       "<AccessListChange>0</AccessListChange>"
                       '<AccessList SOAP-ENC:arrayType="xsd:string[0]"></AccessList>'
                       "</SetParameterAttributesStruct></ParameterList>"))


def spv(values, key):
    items = "".join(f"<ParameterValueStruct><Name>{acs.escape(n)}</Name>"
                    f"<Value xsi:type=\"{t}\">{acs.escape(v)}</Value></ParameterValueStruct>"
                    for n, v, t in values)
    return acs.rpc("SetParameterValues",
                   Raw(f'<ParameterList SOAP-ENC:arrayType="cwmp:ParameterValueStruct[{len(values)}]">'
                       f"{items}</ParameterList>"),
                   ("ParameterKey", key))


class Rounds:
    """Answers one session: Inform, then every phase's request `rounds` times, then 204."""

    def __init__(self, rounds):
        self.rounds = rounds
        self.phases = [("GetParameterValues " + ROOT, lambda: gpv(ROOT)),
                       ("GetParameterValues " + PARTIAL, lambda: gpv(PARTIAL)),
                       ("GetParameterNames whole tree, NextLevel false", lambda: gpn("")),
                       ("SetParameterValues of 50 parameters", self.spv50),
                       (SPA, self.spa)]
        self.plan = [(name, make) for name, make in self.phases for _ in range(rounds)]
        self.times = {name: [] for name, _ in self.phases}
        self.writable, self.values, self.last, self.errors = [], {}, None, []

    def spa(self):
        # Passive and off in turns, so that every request changes every parameter's entry.
        return spa_all(1 if len(self.times[SPA]) % 2 == 0 else 0)

    def spv50(self):
        chosen = [(n, *self.values[n]) for n in self.writable if n in self.values][:50]
        if len(chosen) < 50:
            self.errors.append(f"only {len(chosen)} writable parameters with values")
        return spv(chosen, f"bench-{len(self.times['SetParameterValues of 50 parameters'])}")

    def __call__(self, msg):
        if self.last is not None:
            name, reply = self.last
            self.times[name].append(msg.monotonic - reply.sent_at)
            if msg.rpc == "Fault":
                self.errors.append(f"{name}: Fault {msg.fault_code} {msg.fault_string} "
                                   f"{msg.find('ParameterName')} {msg.find('FaultString')}")
        if msg.rpc == "GetParameterValuesResponse":
            for n, v, t in msg.params:
                self.values[n] = (v, XSD.get(t, "xsd:string"))
        if msg.rpc == "GetParameterNamesResponse" and not self.writable:
            # Diagnostics states take only "Requested": writing their value back is refused.
            self.writable = [n for n, w in msg.infos
                             if w == "1" and not n.endswith(".") and "Diagnostics" not in n]
        if msg.rpc == "Inform":
            self.last = None
            return acs.inform_response()
        if not self.plan:
            self.last = None
            return acs.no_content()
        name, make = self.plan.pop(0)
        reply = make()
        self.last = (name, reply)
        return reply


def periodic(msg):
    if msg.rpc == "Inform":
        return acs.inform_response()
    if msg.empty:
        return gpn("")
    return acs.no_content()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--sessions", type=int, default=1000)
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    harness.enter()

    driver = Rounds(args.rounds)
    with acs.ACS(validate=False, default=driver) as server:
        fresh_state(prefix, server, periodic=False)
        agent = start_agent(prefix)
        server.wait_for(sessions_ended(1), timeout=60 + args.rounds * 10, what="the timed session")
        count = {"GetParameterValues " + ROOT: None}
        for m in server.messages:
            if m.rpc == "GetParameterValuesResponse" and count[next(iter(count))] is None:
                count[next(iter(count))] = len(m.params)
        stop(agent)
    for e in driver.errors[:5]:
        print("error:", e)
    print(f"request sent by the ACS to the whole answer received, median over {args.rounds} "
          f"(min, max), ms:")
    for name, times in driver.times.items():
        if times:
            ms = [t * 1000 for t in times]
            print(f"  {name:50s} {statistics.median(ms):8.2f}  ({min(ms):.2f}, {max(ms):.2f})")
    print(f"  (GetParameterValues {ROOT} answered {count['GetParameterValues ' + ROOT]} values)")
    median_ms = lambda name: statistics.median(driver.times[name]) * 1000
    harness.row(f"GetParameterValues of the whole tree ({count['GetParameterValues ' + ROOT]} values)",
                "< 3 ms", f"{median_ms('GetParameterValues ' + ROOT):.2f} ms")
    harness.row(f"SetParameterAttributes over {ROOT} (every parameter)", "< 50 ms", f"{median_ms(SPA):.1f} ms")

    if args.sessions <= 0:
        return
    with acs.ACS(validate=False, default=periodic) as server:
        fresh_state(prefix, server, periodic=True)
        agent = start_agent(prefix)
        marks = sorted({10, 100, args.sessions // 2, args.sessions} | set(range(200, args.sessions, 200)))
        samples = []
        for n in marks:
            if n > args.sessions:
                continue
            server.wait_for(sessions_ended(n), timeout=n * 3 + 30, what=f"{n} sessions")
            samples.append((n, rss_kib(agent.pid)))
            print(f"after {n:5d} sessions with a whole-tree GetParameterNames: VmRSS {samples[-1][1]} KiB",
                  flush=True)
        faults = sum(1 for m in server.messages if m.rpc == "Fault")
        stop(agent)
    growth = samples[-1][1] - samples[1][1] if len(samples) > 1 else 0
    print(f"resident memory from session {samples[1][0]} to {samples[-1][0]}: {growth:+d} KiB "
          f"({faults} faults)")


if __name__ == "__main__":
    main()
