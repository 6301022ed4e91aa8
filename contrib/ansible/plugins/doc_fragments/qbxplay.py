# The options the modules of this collection share, as ansible-doc shows them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
notes:
  - Runs the qbxplay binary only; needs nothing on the board beyond what Ansible's
    own modules need.
  - On real boards qbxplay needs port access (root, or the CAP_SYS_RAWIO capability).
options:
  board:
    description:
      - The board type as qbxplay knows it (C(heron), C(osprey), C(finch), C(wren),
        C(kestrel), C(plover), C(falcon), C(raven), C(egret), C(robin), or a model
        name such as C(sbc-3)), or C(auto) to let qbxplay find it.
      - A name qbxplay does not know fails the task before any port is touched.
    type: str
    required: true
  delay:
    description:
      - qbxplay's C(-t) value for slow boards; every wait is multiplied by
        1 + delay / 100 (integer division). 1 to 65535.
    type: int
  qbxplay:
    description:
      - The qbxplay binary on the board, a path or a name looked up in C(PATH).
    type: path
    default: qbxplay
  environment:
    description:
      - Extra environment for qbxplay, for example C(QBXPLAY_PORTS), C(QBXPLAY_SIM_BOARD)
        and C(QBXPLAY_SIM_STATE) to use the simulated board of the standard build.
    type: dict
    default: {}
  report:
    description:
      - Where to keep the run report on the board. Default a file in the temporary
        folder, removed afterwards (the report is returned either way).
    type: path
"""
