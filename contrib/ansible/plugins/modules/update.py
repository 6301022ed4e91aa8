#!/usr/bin/python
# Updates the PLDs of a Quorvane board with qbxplay: plays QBX files and
# says whether anything was programmed.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: update
short_description: Play QBX update files on a Quorvane board with qbxplay
description:
  - Runs C(qbxplay BOARD FILE.qbx ...) on the managed board, which programs and
    verifies the board's PLDs as the files say.
  - C(changed) when at least one file was played through; not changed when every
    file found its USERCODE already in place (the device is current, nothing was
    programmed); failed otherwise, with qbxplay's explanation of the failure (for a
    failed compare its verification block) in C(msg) and the whole run report in
    C(report).
  - Every option and every file is checked before qbxplay starts, so nothing is
    played when one of them is wrong. A board name qbxplay does not know is refused
    by qbxplay before it touches any port.
  - The files are played in order and the first failure stops the run; later files
    are not played.
version_added: 1.0.0
author: qbxplay developers
extends_documentation_fragment:
  - quorvane.qbxplay.qbxplay
attributes:
  check_mode:
    support: none
    description: Whether an update would change a board can only be known by playing it, so
      in check mode the module plays nothing and fails, saying so, rather than guess.
  diff_mode:
    support: none
options:
  files:
    description:
      - The QBX files on the board, played in this order. Each must exist and end in
        C(.qbx).
    type: list
    elements: path
    required: true
  database:
    description:
      - The identification database on the board (passed as C(QBXPLAY_ID_FILE)). Only
        identification reads it; given here so one set of options serves both modules.
    type: path
  chdir:
    description:
      - The folder qbxplay runs in; relative I(files) are taken from there. Default a
        temporary folder, removed afterwards.
    type: path
notes:
  - Do not interrupt an update; a board whose PLDs are half programmed may not boot.
seealso:
  - module: quorvane.qbxplay.identify
"""

EXAMPLES = r"""
- name: Update PLD B of a heron board
  quorvane.qbxplay.update:
    board: heron
    files:
      - /opt/qbxplay/heron_pld_b_v2.qbx
    qbxplay: /opt/qbxplay/qbxplay
    report: /opt/qbxplay/update-report.json
  register: update

- name: The same on the simulated board of the standard build, waits doubled
  quorvane.qbxplay.update:
    board: heron
    delay: 100
    files: [/tmp/heron_pld_b_v2.qbx]
    environment:
      QBXPLAY_PORTS: sim
      QBXPLAY_SIM_STATE: /tmp/heron.state
"""

RETURN = r"""
files:
  description: Each file given, with its outcome (C(passed), C(usercode-match), C(verify-failed),
    C(file-error), C(crc-error), C(wrong-type), C(not-found), C(not-played), C(interrupted)) and
    qbxplay's status code for it.
  returned: when qbxplay ran
  type: list
  elements: dict
  sample: [{"path": "/opt/qbxplay/heron_pld_b_v2.qbx", "outcome": "passed", "status": 0}]
board:
  description: The board qbxplay used (in auto mode the one it settled on).
  returned: when qbxplay ran
  type: str
  sample: heron
report:
  description: qbxplay's JSON run report (format C(qbxplay-report/1); its schema is installed as
    C(share/qbxplay/qbxplay-report.schema.json)). For a failure it holds the failure record
    (byte offset, instruction, register, length, differing bits, expected, read and mask, hint).
  returned: when qbxplay wrote one
  type: dict
rc:
  description: qbxplay's exit status (1 after a pass when a file found its USERCODE in place).
  returned: when qbxplay ran
  type: int
stdout:
  description: qbxplay's standard output.
  returned: when qbxplay ran
  type: str
stderr:
  description: qbxplay's standard error (its diagnostics).
  returned: when qbxplay ran
  type: str
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorvane.qbxplay.plugins.module_utils.qbxplay import COMMON_ARGUMENT_SPEC, failure_message, play

GOOD = ("passed", "usercode-match")


def file_problems(module):
    problems = []
    files = module.params["files"]
    chdir = module.params["chdir"]
    if not files:
        problems.append("files is empty: give at least one QBX file")
    for f in files:
        path = f if os.path.isabs(f) or not chdir else os.path.join(chdir, f)
        if not f.lower().endswith(".qbx"):
            problems.append("%s does not end in .qbx" % f)
        elif not os.path.isabs(f) and not chdir:
            problems.append("%s is relative: give an absolute path, or chdir" % f)
        elif not os.path.isfile(path):
            problems.append("%s is not a file on the board" % f)
    return problems


def main():
    spec = dict(COMMON_ARGUMENT_SPEC)
    spec["files"] = dict(type="list", elements="path", required=True)
    # Check mode is taken in so it can be refused in words, not skipped in silence.
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    if module.check_mode:
        module.fail_json(msg="check mode: qbxplay cannot tell whether these files would change the board "
                             "without playing them, so nothing was played", changed=False)
    result, report, _ = play(module, list(module.params["files"]), file_problems(module))
    result["files"] = [dict(path=f["path"], outcome=f["outcome"], status=f["status"]) for f in report["files"]]
    outcomes = [f["outcome"] for f in report["files"]]
    if report["exit_status"] not in (0, 1) or not all(o in GOOD for o in outcomes):
        module.fail_json(msg=failure_message(report, result, "update of %s" % result["board"]), **result)
    result["changed"] = "passed" in outcomes
    # Status 1 after a USERCODE match is a pass; say so, or Ansible takes rc for a failure.
    module.exit_json(failed=False, **result)


if __name__ == "__main__":
    main()
