#!/usr/bin/python
# Identifies the PLDs of a Quorvane board with qbxplay: plays the board's
# built-in identification image and returns the fingerprints and the version
# texts the database holds for them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: identify
short_description: Read the PLD fingerprints and version texts of a Quorvane board
description:
  - Runs C(qbxplay BOARD id) on the managed board. qbxplay plays the board's
    built-in identification image, which reads every PLD of the board's JTAG
    chain, and prints one 32-bit fingerprint per PLD; it looks them up in the
    identification database C(qbxplay.id).
  - The fingerprints and version texts are returned and set as the fact
    C(qbxplay_id).
  - Identification only reads the PLDs; nothing is programmed. The module
    never reports C(changed).
  - The run's JSON report (C(QBXPLAY_REPORT)) is returned whole as C(report).
version_added: 1.0.0
author: qbxplay developers
extends_documentation_fragment:
  - quorvane.qbxplay.qbxplay
attributes:
  check_mode:
    support: full
    description: Identification only reads, so it runs in check mode as well.
  diff_mode:
    support: none
options:
  database:
    description:
      - The identification database on the board (passed as C(QBXPLAY_ID_FILE)).
        Without it qbxplay reads C(qbxplay.id) in I(chdir).
    type: path
  chdir:
    description:
      - The folder qbxplay runs in; C(id.tmp) is written there when the board's set
        is not in the database. Default a temporary folder, removed afterwards
        (the template is still returned as C(template)).
    type: path
seealso:
  - module: quorvane.qbxplay.update
"""

EXAMPLES = r"""
- name: Identify the PLDs of a heron board
  quorvane.qbxplay.identify:
    board: heron
    database: /opt/qbxplay/qbxplay.id
    qbxplay: /opt/qbxplay/qbxplay
  register: ident

- name: Show the version texts
  ansible.builtin.debug:
    var: ident.versions

- name: Identify a simulated board (the standard build) and find its type
  quorvane.qbxplay.identify:
    board: auto
    environment:
      QBXPLAY_PORTS: sim
      QBXPLAY_SIM_BOARD: kestrel
"""

RETURN = r"""
fingerprints:
  description: One fingerprint per PLD, eight upper-case hexadecimal digits, in the order qbxplay prints them.
  returned: success
  type: list
  elements: str
  sample: ["437D5F4A", "5554CDB3"]
versions:
  description: The version texts the database shows for the fingerprints, in database order.
  returned: success
  type: list
  elements: str
  sample: [" Heron (SBC-3) PLD set 1.00", " PLD A (QPL-110) board logic 1.00"]
found:
  description: Whether the database had a text for the board's fingerprints.
  returned: success
  type: bool
board:
  description: The board qbxplay used (in auto mode the one it settled on).
  returned: always
  type: str
  sample: heron
template:
  description: The contents of C(id.tmp), when qbxplay wrote one (the set was not in the database).
  returned: when written
  type: str
ansible_facts:
  description: C(qbxplay_id) with I(board), I(fingerprints), I(versions) and I(found).
  returned: success
  type: dict
report:
  description: qbxplay's JSON run report (format C(qbxplay-report/1); its schema is installed as
    C(share/qbxplay/qbxplay-report.schema.json)).
  returned: when qbxplay wrote one
  type: dict
rc:
  description: qbxplay's exit status.
  returned: always
  type: int
stdout:
  description: qbxplay's standard output.
  returned: always
  type: str
stderr:
  description: qbxplay's standard error (its diagnostics).
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorvane.qbxplay.plugins.module_utils.qbxplay import COMMON_ARGUMENT_SPEC, failure_message, play


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENT_SPEC), supports_check_mode=True)
    result, report, left = play(module, ["id"])
    ident = report["id"]
    if report["exit_status"] != 0 or ident is None:
        module.fail_json(msg=failure_message(report, result, "identification of %s" % result["board"]), **result)
    if "id.tmp" in left:
        result["template"] = left["id.tmp"]
    result["fingerprints"] = ident["fingerprints"]
    result["versions"] = [e["text"] for e in ident["entries"]]
    result["found"] = ident["found"]
    result["ansible_facts"] = dict(qbxplay_id=dict(board=result["board"], fingerprints=result["fingerprints"],
                                                   versions=result["versions"], found=result["found"]))
    module.exit_json(failed=False, **result)


if __name__ == "__main__":
    main()
