#!/usr/bin/python3
"""Plays case files against a program under test, with the scripted ACS of acs.py as its peer.

Case files (tests/system/cases/*.case)
======================================
One small text file per scenario: what the program must send at each step and what the ACS
answers. Adding a case is adding a file. Lines, in this order:

    # text                  a comment (anywhere outside a block)
    title: TEXT             what the case shows
    acs: OPTION...          options of the ACS, shell-quoted: auth=basic|digest (demanded; a
                            request it refuses gets its 401 without taking a step) user=NAME
                            password=TEXT realm=TEXT path=/acs port=N auth_sessions=0,2
                            validate=no set-cookie=TEXT set-cookie2=TEXT (sent with each
                            session's first 200)
                            mode=plain|genieacs|freeacs (the wire ways of the ACS, see acs.py)
    modes: MODE...          play the case once in each of these ACS modes (default: the mode of
                            the acs line, else plain); each play is a run of its own
    before: COMMAND         run before the program and must succeed (repeatable)
    command: COMMAND        the program under test; split like a shell line, run without a shell
    timeout: SECONDS        for each step and for the program's exit (default 20)
    finish: wait|stop       after the last step: wait for the program to exit (default), or stop it
    exit: N                 with "finish: wait", the exit status the program must give (default 0)
    show: PATH              a file (a log) whose last lines a failure report shows (repeatable)
    after: COMMAND          run once the steps passed and the program ended or was stopped;
                            must succeed (repeatable), e.g. a check of a file the program wrote
    output: TEXT            what the "after" command just above prints (blanks around it
                            dropped; masks allowed)

Then one step per HTTP request the program sends, in order:

    send: WHAT              the request: its RPC name (Inform, GetParameterValuesResponse, Fault,
                            ...), "empty" for the empty POST, "any" for anything
    expect FIELD: TEXT      a field of the request must equal TEXT; fields: method id hold events
                            keys max_envelopes retry_count params param_count infos info_count
                            session connection
                            request_line auth auth_ok fault_code fault_string cookies refused,
                            param:NAME (a ParameterList value), header:NAME, or any element's
                            local name (the text of its first occurrence, e.g. CommandKey)
    request:                the request's exact bytes, up to a line "end". Head lines stand for
    ...                     themselves plus CR LF; the blank line ends the head; body lines stand
    end                     for themselves plus LF. Received bytes are shown the same way, with
                            [CR], [LF] for stray ones and [no LF at end] for a body without it.
    reply: ANSWER           what the ACS answers, one of:
                              204 | 500 | any other status number
                              307 LOCATION
                              401 [basic|digest]  (a challenge: the scheme given, else the ACS's,
                                                  else Digest; later credentials are checked
                                                  against user and password: field auth_ok)
                              close               (read the request, close without answering)
                              close-before        (close as the request arrives; "send: any")
                              Fault CODE [TEXT]
                              METHOD [Name=Value ...]  (an RPC; a pair is <Name>Value</Name>)
                            followed by options: id=TEXT (id=- for none; default: echo the
                            request's cwmp:ID in responses, "acs-N" in requests), hold=0|1,
                            stall=SECONDS, split=half|parts|BYTES (parts: status line, headers,
                            body each on its own), pause=SECONDS, chunked=BYTES (a chunked body),
                            close=reply (answer, then close)
    reply-xml: METHOD [OPTION...]   an RPC whose arguments are the XML lines that follow, to "end"
    reply-bytes: [OPTION...]        the exact answer in the lines that follow, to "end" (head lines
                                    get CR LF, body lines LF); {length} is the body's length in
                                    bytes, {id} the request's cwmp:ID

Placeholders everywhere: {url} {host} {port} {path} of the ACS, {python}, {dir} (the directory of
the case file), {env:NAME}; "{{" is a literal "{". In replies also {msg:NAME}: the text of the
element NAME in the newest request received so far that has one (an InstanceNumber the program
answered a step earlier, say); such a reply is built when it is due. Masks in expected text: {any} (any text within
a line), {num}, {hex}, {time} (an xsd:dateTime), {b64}.

Besides the steps, every request body must be a valid CWMP envelope, no request may arrive
beyond the steps, and with "finish: wait" the program must exit with the given status.

Example (the program sends an Inform, then the empty POST, and the ACS ends the session):

    title: boot session
    command: {python} {dir}/client.py {url}

    send: Inform
    expect events: 1 BOOT
    expect RetryCount: 0
    reply: InformResponse MaxEnvelopes=1

    send: empty
    request:
    POST {path} HTTP/1.1
    Host:{host}
    User-Agent:TR069_AGENT/1.0
    Content-Length:0
    Connection:keep-alive
    Content-Type:text/xml; charset=utf-8
    SOAPAction:

    end
    reply: 204

Command use: python3 cases.py [--sandbox] FILE...   (exit status 0 when every case passes);
--sandbox plays each file in a private mount namespace of its own (sandbox.py), as the agent's
cases need: fresh /etc, /var and /run, the store at /var/lib/cfstore/cfstore.db.
"""
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs as acs_mod  # noqa: E402

MASKS = {"any": r".*?", "num": r"[0-9]+", "hex": r"[0-9a-fA-F]+", "b64": r"[A-Za-z0-9+/]+=*",
         "time": r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?"}
_TOKEN = re.compile(r"\{\{|\{([A-Za-z_]+(?::[A-Za-z0-9_]+)?)\}")
REPLY_OPTIONS = ("id", "hold", "stall", "split", "pause", "close", "chunked")
_EXPECT = re.compile(r"expect (\S+?):(?: (.*))?$")  # field names may hold ":" (param:NAME)


class CaseError(Exception):
    """A case file that cannot be read."""


def expand(text, variables, masks=False, late=()):
    """Text with its placeholders filled in; with masks, a regular expression instead."""
    out, pos = [], 0
    lit = re.escape if masks else (lambda s: s)
    for m in _TOKEN.finditer(text):
        out.append(lit(text[pos:m.start()]))
        pos = m.end()
        name = m.group(1)
        if m.group(0) == "{{":
            out.append(lit("{"))
        elif name in variables:
            out.append(lit(str(variables[name])))
        elif name and name.startswith("env:"):
            out.append(lit(os.environ.get(name[4:], "")))
        elif masks and name in MASKS:
            out.append(MASKS[name])
        elif name in late:
            out.append(m.group(0))
        else:
            raise CaseError(f"unknown placeholder {m.group(0)} in {text!r}")
    out.append(lit(text[pos:]))
    return "".join(out)


@dataclass
class Step:
    line: int
    send: str
    expects: list = field(default_factory=list)     # (field, text)
    request: list | None = None                      # expected lines
    reply_kind: str = ""                             # "reply", "reply-xml", "reply-bytes"
    reply_text: str = ""
    block: list = field(default_factory=list)
    reply: object = None                             # the acs.Reply, once built

    def build(self, variables):
        self.reply = build_reply(self, variables)
        return self.reply


@dataclass
class Case:
    path: str
    title: str = ""
    acs: list = field(default_factory=list)
    before: list = field(default_factory=list)
    command: str = ""
    timeout: float = 20.0
    finish: str = "wait"
    exit: int = 0
    show: list = field(default_factory=list)
    after: list = field(default_factory=list)       # [command, expected output or None]
    steps: list = field(default_factory=list)
    modes: list = field(default_factory=list)

    def acs_options(self):
        opts = {"cookies": []}
        for item in self.acs:
            key, eq, value = item.partition("=")
            if not eq:
                raise CaseError(f"{self.path}: acs option {item!r} needs a value")
            if key in ("auth", "user", "password", "realm", "path", "mode"):
                opts[key] = value
            elif key == "port":
                opts[key] = int(value)
            elif key == "auth_sessions":
                opts[key] = [int(v) for v in value.split(",")]
            elif key == "validate":
                opts[key] = value != "no"
            elif key in ("set-cookie", "set-cookie2"):
                header = "Set-Cookie" if key == "set-cookie" else "Set-Cookie2"
                opts["cookies"].append((header, value))
            else:
                raise CaseError(f"{self.path}: unknown acs option {key!r}")
        return opts


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    case, step, i = Case(path), None, 0

    def block(start):
        end = start
        while end < len(lines) and lines[end] != "end":
            end += 1
        if end == len(lines):
            raise CaseError(f"{path}:{start}: block without its closing line \"end\"")
        return lines[start:end], end + 1

    while i < len(lines):
        line, no = lines[i], i + 1
        i += 1
        if not line.strip() or line.startswith("#"):
            continue
        expect = _EXPECT.match(line)
        if expect:
            key, colon, value = "expect", ":", expect.group(2) or ""
        else:
            key, colon, value = line.partition(":")
            key, value = key.strip(), value.strip()
        if not colon:
            raise CaseError(f"{path}:{no}: expected \"name: value\", got {line!r}")
        if key == "send":
            step = Step(no, value)
            case.steps.append(step)
        elif step is None:
            if key in ("title", "command", "finish"):
                setattr(case, key, value)
            elif key == "acs":
                case.acs += shlex.split(value)
            elif key in ("before", "show"):
                getattr(case, key).append(value)
            elif key == "modes":
                case.modes += value.split()
            elif key == "after":
                case.after.append([value, None])
            elif key == "output":
                if not case.after:
                    raise CaseError(f"{path}:{no}: output without an after line above it")
                case.after[-1][1] = value
            elif key in ("timeout", "exit"):
                setattr(case, key, float(value) if key == "timeout" else int(value))
            else:
                raise CaseError(f"{path}:{no}: unknown line {key!r} before the first step")
        elif key == "expect":
            step.expects.append((expect.group(1), value))
        elif key == "request":
            step.request, i = block(i)
        elif key in ("reply", "reply-xml", "reply-bytes"):
            if step.reply_kind:
                raise CaseError(f"{path}:{no}: a second reply in the step of line {step.line}")
            step.reply_kind, step.reply_text = key, value
            if key != "reply":
                step.block, i = block(i)
        else:
            raise CaseError(f"{path}:{no}: unknown line {key!r} in a step")
    if not case.command and not case.steps:
        raise CaseError(f"{path}: neither a command nor steps")
    for s in case.steps:
        if not s.reply_kind:
            raise CaseError(f"{path}:{s.line}: step without a reply")
    if case.finish not in ("wait", "stop"):
        raise CaseError(f"{path}: finish must be wait or stop")
    return case


def _options(words, line):
    opts, rest = {}, []
    for w in words:
        key, eq, value = w.partition("=")
        if eq and key in REPLY_OPTIONS:
            if key == "id":
                opts["cwmp_id"] = None if value == "-" else value
            elif key == "hold":
                opts["hold"] = int(value)
            elif key in ("stall", "pause"):
                opts[key] = float(value)
            elif key == "split":
                opts["split"] = True if value == "half" else value if value == "parts" \
                    else int(value)
            elif key == "chunked":
                opts["chunked"] = int(value)
            elif value == "reply":
                opts["close"] = "reply"
            else:
                raise CaseError(f"line {line}: close= takes only \"reply\"")
        else:
            rest.append(w)
    return opts, rest


def _bytes_of(lines):
    """Block lines as bytes: head lines end in CR LF, body lines in LF."""
    if "" in lines:
        cut = lines.index("")
        head, body = lines[:cut], lines[cut + 1:]
        return ("".join(h + "\r\n" for h in head) + "\r\n").encode(), \
            "".join(b + "\n" for b in body).encode()
    return "".join(h + "\r\n" for h in lines).encode(), b""


_LATE = re.compile(r"\{msg:([A-Za-z0-9_]+)\}")


def build_reply(step, variables):
    wanted = set(_LATE.findall(step.reply_text)) | {n for x in step.block for n in _LATE.findall(x)}
    if wanted:
        def late(msg, server):
            known = dict(variables)
            for name in wanted:
                value = server.latest(name)
                if value is None:
                    raise CaseError(f"line {step.line}: no request so far carried {name}")
                known["msg:" + name] = value
            return _build_reply(step, known)
        first = _build_reply(step, dict(variables, **{"msg:" + n: "0" for n in wanted}))
        first.late = late
        return first
    return _build_reply(step, variables)


def _build_reply(step, variables):
    words = shlex.split(expand(step.reply_text, variables))
    opts, words = _options(words, step.line)
    if step.reply_kind == "reply-bytes":
        text = [expand(x, variables, late=("length", "id")) for x in step.block]
        head, body = _bytes_of(text)

        def raw(msg):
            cwmp_id = (msg.cwmp_id or "").encode()
            filled = body.replace(b"{id}", cwmp_id)
            return head.replace(b"{id}", cwmp_id).replace(
                b"{length}", str(len(filled)).encode()) + filled
        return acs_mod.Reply(raw=raw, **opts)
    if not words:
        raise CaseError(f"line {step.line}: empty reply")
    what, args = words[0], words[1:]
    if step.reply_kind == "reply-xml":
        xml = acs_mod.Raw("\n".join(expand(x, variables) for x in step.block))
        return acs_mod.rpc(what, xml, **opts)
    if what.isdigit():
        code = int(what)
        if code == 307:
            return acs_mod.redirect(args[0] if args else "", **opts)
        if code == 401:
            return acs_mod.challenge(args[0] if args else None, **opts)
        return acs_mod.no_content(**opts) if code == 204 else acs_mod.status(code, **opts)
    if what == "close":
        return acs_mod.Reply(close="after")
    if what == "close-before":
        return acs_mod.Reply(close="before")
    if what == "Fault":
        if not args or not args[0].isdigit():
            raise CaseError(f"line {step.line}: Fault needs its code")
        return acs_mod.fault(int(args[0]), " ".join(args[1:]), **opts)
    pairs = []
    for a in args:
        name, eq, value = a.partition("=")
        if not eq:
            raise CaseError(f"line {step.line}: argument {a!r} is not Name=Value")
        pairs.append((name, value))
    return acs_mod.rpc(what, *pairs, **opts)


# ---- comparing -----------------------------------------------------------------------------

def _visible(text):
    return text.replace("\r", "[CR]").replace("\n", "[LF]")


def render_request(raw):
    """Received bytes as lines, by the rule of the request blocks."""
    head, sep, body = raw.partition(b"\r\n\r\n")
    lines = [_visible(h) for h in head.decode("latin-1").split("\r\n")]
    if not sep:
        return lines
    lines.append("")
    if body:
        parts = body.decode("utf-8", "replace").split("\n")
        if parts[-1] == "":
            parts.pop()
        else:
            parts[-1] += "[no LF at end]"
        lines += [_visible(p) for p in parts]
    return lines


def compare_lines(expected, patterns, actual):
    """A unified diff (empty when equal); lines matching their mask show as the expected line."""
    shown, k = [], 0
    for line in actual:
        hit = next((j for j in range(k, len(patterns)) if patterns[j].fullmatch(line)), None)
        if hit is None:
            shown.append(line)
        else:
            shown.append(expected[hit])
            k = hit + 1
    if shown == expected:
        return []
    return list(difflib.unified_diff(expected, shown, "expected", "received", lineterm="", n=2))


def check_step(step, msg, variables):
    """Complaints about one received request."""
    out = []
    got = msg.field("method")
    if step.send != "any" and got != step.send:
        out.append(f"expected {step.send}, received {got}")
    for name, text in step.expects:
        value = msg.field(name)
        if not re.fullmatch(expand(text, variables, masks=True), value, re.S):
            out.append(f"{name}: expected {text!r}, received {value!r}")
    if step.request is not None:
        expected = [expand(x, variables, late=MASKS) for x in step.request]
        patterns = [re.compile(expand(x, variables, masks=True)) for x in step.request]
        diff = compare_lines(expected, patterns, render_request(msg.raw))
        if diff:
            out.append("request bytes differ:")
            out += ["  " + d for d in diff]
    return out


# ---- running -------------------------------------------------------------------------------

@dataclass
class Result:
    path: str
    ok: bool
    report: list
    messages: list

    def text(self):
        return "\n".join(self.report)


def _tail(path, n=20):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()[-n:]
    except OSError:
        return []


def case_variables(server, case_path):
    return {"url": server.url, "host": "127.0.0.1", "port": server.port, "path": server.path,
            "python": sys.executable, "dir": os.path.dirname(os.path.abspath(case_path))}


def run_case(path, extra_env=None, mode=None):
    """Plays one case file (in the given ACS mode, else its own); the Result says whether it
    passed and shows what differed."""
    case = parse_file(path)
    options = case.acs_options()
    if mode:
        options["mode"] = mode
    server = acs_mod.ACS(**options).start()
    report, started = [], []
    out = tempfile.NamedTemporaryFile(prefix="case-", suffix=".out", delete=False)
    try:
        report = _play(case, server, dict(os.environ, ACS_URL=server.url, **(extra_env or {})),
                       out, started)
    except (CaseError, ValueError, OSError, subprocess.SubprocessError) as e:
        report = [f"cannot play the case: {e}"]
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        server.stop()
        server.wait_validated()
        out.close()
        tail = _tail(out.name)
        os.unlink(out.name)
    used = {id(s.reply.message) for s in case.steps if s.reply and s.reply.message is not None}
    for m in server.messages:
        if id(m) not in used and not m.challenged and not report:
            report.append(f"unexpected request beyond the steps: {m.summary()}")
        if not m.empty and m.valid is not True:
            report.append(f"request #{m.index} ({m.field('method')}) is not a valid CWMP "
                          f"envelope: {m.validation or m.parse_error}")
    if report:
        for name, lines in [("program output", tail)] + [(f, _tail(f)) for f in case.show]:
            if lines:
                report += [f"{name} (last lines):"] + ["  " + t for t in lines]
    head = f"{'FAIL' if report else 'PASS'} {case.path}" + (f" [{mode}]" if mode else "") + \
        f": {case.title}"
    return Result(case.path, not report, [head] + ["  " + r for r in report], list(server.messages))


def _play(case, server, env, out, started):
    """Runs the program through the steps; returns the complaints (none when it passed)."""
    variables = case_variables(server, case.path)
    server.push(*[s.build(variables) for s in case.steps])
    for cmd in case.before:
        r = subprocess.run(shlex.split(expand(cmd, variables)), env=env, capture_output=True,
                           text=True, timeout=case.timeout)
        if r.returncode:
            return [f"before: {cmd!r} failed with status {r.returncode}: {r.stderr.strip()}"]
    proc = subprocess.Popen(shlex.split(expand(case.command, variables)), env=env,
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    started.append(proc)
    threading.Thread(target=lambda: (proc.wait(), server.push()), daemon=True).start()
    for n, step in enumerate(case.steps, 1):
        where = f"step {n} (line {step.line}, send: {step.send})"
        try:
            server.wait_for(lambda a: step.reply.used or proc.poll() is not None,
                            case.timeout, f"step {n}")
        except acs_mod.ACSTimeout as e:
            return [f"{where}: {e}"]
        if not step.reply.used:
            return [f"{where}: the program ended with status {proc.returncode} before sending it"]
        problems = check_step(step, step.reply.message, variables) if step.reply.message else []
        if problems:
            return [f"{where}:"] + ["  " + p for p in problems]
    if case.finish == "stop":
        last = case.steps[-1].reply if case.steps else None
        try:
            server.wait_for(lambda a: last is None or last.done, case.timeout, "the last answer")
        except acs_mod.ACSTimeout as e:
            return [str(e)]
        if case.after:
            proc.terminate()
            proc.wait(case.timeout)
        return _after(case, variables, env)
    try:
        code = proc.wait(case.timeout)
    except subprocess.TimeoutExpired:
        return [f"the program did not exit within {case.timeout:g} s"]
    if code != case.exit:
        return [f"the program exited with status {code}, expected {case.exit}"]
    return _after(case, variables, env)


def _after(case, variables, env):
    """Runs the after commands; complaints about the first that fails or prints otherwise."""
    for cmd, want in case.after:
        r = subprocess.run(shlex.split(expand(cmd, variables)), env=env, capture_output=True,
                           text=True, timeout=case.timeout)
        if r.returncode:
            return [f"after: {cmd!r} failed with status {r.returncode}: {r.stderr.strip()}"]
        got = r.stdout.strip()
        if want is not None and not re.fullmatch(expand(want, variables, masks=True), got, re.S):
            return [f"after: {cmd!r} printed {got!r}, expected {want!r}"]
    return []


def main(argv):
    sandboxed = "--sandbox" in argv
    mode = None
    if "--mode" in argv:  # one play of a multi-mode case (used by the sandboxed runs)
        at = argv.index("--mode")
        mode, argv = argv[at + 1], argv[:at] + argv[at + 2:]
    files = [a for a in argv if a != "--sandbox"]
    if not files:
        print(__doc__)
        return 2
    plays = [(f, m) for f in files for m in ([mode] if mode else _modes_of(f))]
    if sandboxed and len(plays) > 1:  # a fresh namespace for every play
        me = os.path.abspath(__file__)
        failed = sum(subprocess.call([sys.executable, me, "--sandbox", f] +
                                     (["--mode", m] if m else [])) != 0 for f, m in plays)
        print(f"{len(plays) - failed} passed, {failed} failed")
        return 1 if failed else 0
    if sandboxed:
        import sandbox
        sandbox.enter()
        sandbox.prepare()
        sandbox.stun_off()  # no case is about STUN
        os.environ.setdefault("CFSTORE_PATH", "/var/lib/cfstore/cfstore.db")
    failed = 0
    for path, m in plays:
        try:
            result = run_case(path, mode=m)
        except (CaseError, OSError, ValueError) as e:
            print(f"FAIL {path}: {e}")
            failed += 1
            continue
        print(result.text(), flush=True)
        failed += not result.ok
    print(f"{len(plays) - failed} passed, {failed} failed")
    return 1 if failed else 0


def _modes_of(path):
    """The ACS modes a case is played in: its "modes:" line, else just its own."""
    try:
        modes = parse_file(path).modes
    except (CaseError, OSError):
        return [None]
    return modes or [None]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
