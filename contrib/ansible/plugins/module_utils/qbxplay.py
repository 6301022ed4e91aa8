# Running qbxplay on a managed board for the modules of this collection:
# the options both modules share, their checks (made before anything is
# played), one run of the binary with QBXPLAY_REPORT, and the report read
# back. The board names are qbxplay's to check: it refuses a wrong one
# before it touches any port.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import shutil
import tempfile

MAX_DELAY = 65535

# What the modules document as their common options (doc fragment text is
# kept in each module, so ansible-doc shows it without a fragment plugin).
COMMON_ARGUMENT_SPEC = dict(
    board=dict(type="str", required=True),
    delay=dict(type="int"),
    database=dict(type="path"),
    qbxplay=dict(type="path", default="qbxplay"),
    environment=dict(type="dict", default={}),
    chdir=dict(type="path"),
    report=dict(type="path"),
)

# Lines of qbxplay's standard error that explain a failure, each with the
# indented lines after it.
FAILURE_HEADS = ("Verification failed:", "File error:", "Cannot load", "Not a QBX file:")


def option_problems(module):
    """What is wrong with the common options, as sentences; [] when nothing is."""
    p = module.params
    problems = []
    board = p["board"].strip()
    if not board:
        problems.append("board is empty: give a board name (heron, osprey, ...) or auto")
    if p["delay"] is not None and not 1 <= p["delay"] <= MAX_DELAY:
        problems.append("delay must be 1 to %d (qbxplay's -t), not %d" % (MAX_DELAY, p["delay"]))
    if p["database"] is not None and not os.path.isfile(p["database"]):
        problems.append("database %s is not a file on the board" % p["database"])
    if p["chdir"] is not None and not os.path.isdir(p["chdir"]):
        problems.append("chdir %s is not a folder on the board" % p["chdir"])
    if p["report"] is not None and not os.path.isdir(os.path.dirname(os.path.abspath(p["report"]))):
        problems.append("the folder of report %s does not exist on the board" % p["report"])
    for name, value in p["environment"].items():
        if not isinstance(value, (str, int, float)) or isinstance(value, bool):
            problems.append("environment %s must be a string, not %r" % (name, value))
    return problems


def find_qbxplay(module):
    """The path of the binary, or None."""
    exe = module.params["qbxplay"]
    if "/" in exe:
        return exe if os.path.isfile(exe) and os.access(exe, os.X_OK) else None
    return module.get_bin_path(exe)


def command_line(module, exe, tail):
    p = module.params
    args = [exe]
    if p["delay"] is not None:
        args += ["-t", str(p["delay"])]
    board = p["board"].strip()
    args += ["auto"] if board.lower() == "auto" else ["-board", board]
    return args + tail


def failure_block(stderr):
    """qbxplay's own explanation of a failure from its standard error, or ""."""
    lines = stderr.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(FAILURE_HEADS):
            block = [line]
            block += [l for l in _indented_after(lines, i)]
            return "\n".join(block)
    return ""


def _indented_after(lines, i):
    for line in lines[i + 1:]:
        if not line.startswith("  "):
            return
        yield line


def run_qbxplay(module, tail):
    """Runs qbxplay with the common options and tail as arguments.

    Returns (result, report, folder files): result has rc, stdout, stderr and
    cmd; report is the parsed run report or None; files maps the names
    qbxplay left in its working folder (id.tmp) to their text."""
    exe = find_qbxplay(module)
    if exe is None:
        module.fail_json(msg="qbxplay %s is not an executable on the board" % module.params["qbxplay"])
    p = module.params
    work = p["chdir"] or tempfile.mkdtemp(prefix="qbxplay-")
    try:
        report_path = p["report"] or os.path.join(work, "qbxplay-report.json")
        if os.path.lexists(report_path):
            os.unlink(report_path)
        env = dict((k, str(v)) for k, v in p["environment"].items())
        env["QBXPLAY_REPORT"] = report_path
        if p["database"] is not None:
            env["QBXPLAY_ID_FILE"] = p["database"]
        args = command_line(module, exe, tail)
        rc, out, err = module.run_command(args, cwd=work, environ_update=env)
        result = dict(rc=rc, stdout=out, stderr=err, cmd=args)
        report = None
        if os.path.isfile(report_path):
            with open(report_path) as f:
                report = json.load(f)
        left = {}
        template = os.path.join(work, "id.tmp")
        if os.path.isfile(template):
            with open(template) as f:
                left["id.tmp"] = f.read()
        return result, report, left
    finally:
        if not p["chdir"]:
            shutil.rmtree(work, ignore_errors=True)


def refusal(report, result):
    """Why qbxplay did not run at all (a command-line error), or None."""
    if report is None:
        return "qbxplay wrote no run report (status %d): %s" % (
            result["rc"], (result["stderr"] or result["stdout"]).strip()[-400:])
    if not report["arguments_accepted"]:
        errors = [l for l in result["stdout"].splitlines() if l.startswith("Error:")]
        return "qbxplay refused the command line: %s" % (" ".join(errors) or "status %d" % report["exit_status"])
    return None


def failure_message(report, result, what):
    """A person's account of a failed run: what failed and qbxplay's explanation."""
    failed = [f for f in report["files"] if f["outcome"] not in ("passed", "usercode-match", "not-played")]
    if report["signal"]:
        head = "%s was interrupted by %s" % (what, report["signal"])
    elif failed:
        f = failed[0]
        head = "%s failed: %s: %s (%s, status %s)" % (what, f["path"], f["message"] or f["outcome"],
                                                      f["outcome"], f["status"])
    else:
        said = [l[len("Failed: "):] for l in result["stdout"].splitlines() if l.startswith("Failed: ")]
        head = "%s failed: %s (status %d)" % (what, said[-1] if said else "qbxplay", report["exit_status"])
    block = failure_block(result["stderr"])
    if not block and failed and failed[0]["failure"]:
        x = failed[0]["failure"]
        block = x["text"] + (": " + x["reason"] if x["reason"] else "")
        if x["kind"] == "verification":
            block += "\n  expected TDO  (%s)\n  read     TDO  (%s)\n  mask     MASK (%s)" % (
                x["expected"], x["read"], x["mask"])
            if x["hint"]:
                block += "\n  Hint: " + x["hint"]
    return head + ("\n" + block if block else "")


def play(module, tail, more_problems=()):
    """Checks the options (failing the task, nothing played, when one is
    wrong), runs qbxplay with tail and fails the task when qbxplay refused its
    command line. Returns (result, report, left) as run_qbxplay does, with
    changed, report and board already in result."""
    problems = option_problems(module) + list(more_problems)
    if problems:
        module.fail_json(msg="; ".join(problems), changed=False)
    result, report, left = run_qbxplay(module, tail)
    result["changed"] = False
    result["report"] = report
    why = refusal(report, result)
    if why:
        module.fail_json(msg=why, **result)
    result["board"] = report["board"]["used"]
    return result, report, left
