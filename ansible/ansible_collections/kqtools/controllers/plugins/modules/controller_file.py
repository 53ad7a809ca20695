#!/usr/bin/python
# -*- coding: utf-8 -*-
"""A configuration file on a controller, through kqtool's JSON reports."""

from __future__ import annotations

DOCUMENTATION = r"""
module: controller_file
short_description: A configuration file on a networked controller, written or fetched through kqtool
description:
  - "C(state=present) writes I(src) to the controller only where its copy differs
    (C(kqtool push --if-changed --verify)); C(state=fetched) keeps the controller's copy in I(dest)."
  - "Runs kqtool where the task runs: C(connection: local), or C(delegate_to) a jump host of the site."
  - "Check mode reads the controller's copy and compares; nothing is written. Diff mode shows both sides."
options:
  controller:
    description: The controller's address or host name.
    type: str
    required: true
  name:
    description: The file's name on the controller.
    type: str
    required: true
  state:
    description: Whether the controller holds I(src), or I(dest) holds the controller's copy.
    type: str
    choices: [present, fetched]
    default: present
  src:
    description: The local file to write (C(state=present)).
    type: path
  dest:
    description: Where to keep the controller's copy (C(state=fetched)); replaced only when it changed.
    type: path
  udp:
    description: Plain TFTP over UDP instead of STFTP.
    type: bool
    default: false
  ipv6:
    description: STFTP over IPv6.
    type: bool
    default: false
  large_blocks:
    description: STFTP with 16380-byte blocks.
    type: bool
    default: false
  encrypt:
    description: STFTP encrypted under the library key.
    type: bool
    default: false
  timeout:
    description: Seconds after which an attempt counts as failed (0 for the library's own bounds).
    type: float
    default: 0
  retries:
    description: Further attempts after a time-out or a connection failure.
    type: int
    default: 0
  retry_wait:
    description: Seconds between attempts.
    type: float
    default: 1
  rollback:
    description:
      - "C(state=present): where the write fails once begun or the copy read back differs, write the
        controller's previous copy back and verify it (C(kqtool push --rollback)). A push that cannot finish fails the task
        either way; I(rolled_back) says whether the previous copy is back."
    type: bool
    default: false
  kqtool:
    description: The kqtool to run.
    type: path
    default: kqtool
notes:
  - "With I(encrypt), a controller holding another key stores garbage that reads back as the
    original, so the read-back check cannot see a key mismatch: compare key check values first."
author: KQControllerTools developers
"""

EXAMPLES = r"""
- name: Every controller holds config.bin
  kqtools.controllers.controller_file:
    controller: "{{ ansible_host }}"
    name: config.bin
    src: files/config.bin
    large_blocks: true
    timeout: 30
    retries: 2

- name: A copy of every controller's config.bin
  kqtools.controllers.controller_file:
    controller: "{{ ansible_host }}"
    name: config.bin
    state: fetched
    dest: "backup/{{ inventory_hostname }}.bin"

- name: Every controller holds config.bin, or its previous copy where the write went wrong
  kqtools.controllers.controller_file:
    controller: "{{ ansible_host }}"
    name: config.bin
    src: files/config.bin
    rollback: true

# The fleet's history in git, one commit per run where anything changed: one kqtool backup
# task for the whole inventory rather than a task per controller.
- name: Back up config.bin of every controller into the repository
  ansible.builtin.shell: >-
    printf '%s\n' {{ groups['controllers'] | map('extract', hostvars, 'ansible_host') | map('quote') | join(' ') }}
    | kqtool backup --json - config.bin /srv/fleet-history
  register: backup
  run_once: true
  delegate_to: localhost
  changed_when: backup.stdout != "" and (backup.stdout | from_json).commit is not none
  failed_when: backup.rc != 0
"""

RETURN = r"""
sha256:
  description: SHA-256 of the file (the one written or fetched).
  returned: success
  type: str
bytes:
  description: Its size.
  returned: success
  type: int
seconds:
  description: The transfer's wall time.
  returned: success
  type: float
outcome:
  description: "kqtool's outcome: ok, unchanged or failed; with I(rollback) also rolled back or rollback failed."
  returned: always
  type: str
rolled_back:
  description: With I(rollback), whether the controller's previous copy was written back and verified.
  returned: when rollback is true
  type: bool
"""

import hashlib
import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule


def transfer_options(p):
    args = []
    for key, flag in (("udp", "--udp"), ("ipv6", "--ipv6"), ("large_blocks", "--large-blocks"), ("encrypt", "--encrypt")):
        if p[key]:
            args.append(flag)
    return args + ["--timeout", str(p["timeout"]), "--retries", str(p["retries"]), "--retry-wait", str(p["retry_wait"])]


def run_fleet(module, verb, extra, last):
    """kqtool VERB --json for the one controller (the list on standard input); its result record."""
    p = module.params
    cmd = [p["kqtool"], verb, "--json"] + extra + transfer_options(p) + ["-", p["name"], last]
    rc, out, err = module.run_command(cmd, data=p["controller"])
    try:
        report = json.loads(out)
        return report["results"][0]
    except (ValueError, KeyError, IndexError):
        module.fail_json(msg=(err.strip() or out.strip() or "kqtool %s gave no report" % verb), rc=rc, cmd=cmd)


def sha256(data):
    return hashlib.sha256(data).hexdigest() if data is not None else None


def read_controller(module, workdir):
    """The controller's copy (None where it answered that it has none) and kqtool's record."""
    folder = os.path.join(workdir, "pulled")
    r = run_fleet(module, "pull", [], folder)
    if r["outcome"] == "failed":
        if r.get("refused"):
            return None, r
        module.fail_json(msg=r["message"], outcome="failed")
    names = os.listdir(folder)
    with open(os.path.join(folder, names[0]), "rb") as f:
        return f.read(), r


def describe(data, label):
    if data is None:
        return "(no %s)\n" % label
    return "%d bytes, SHA-256 %s\n" % (len(data), sha256(data))


def text(data):
    if data is None:
        return ""
    if b"\0" in data:
        return None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def diff(before, after, before_label, after_label):
    b, a = text(before), text(after)
    if b is None or a is None:
        b, a = describe(before, before_label), describe(after, after_label)
    return {"before": b, "after": a, "before_header": before_label, "after_header": after_label}


def present(module, workdir):
    p = module.params
    if not p["src"]:
        module.fail_json(msg="state=present needs src")
    try:
        with open(p["src"], "rb") as f:
            data = f.read()
    except OSError as e:
        module.fail_json(msg="cannot read src %s: %s" % (p["src"], e.strerror))
    result = {"sha256": sha256(data), "bytes": len(data)}
    target = "%s:%s" % (p["controller"], p["name"])
    if module.check_mode or module._diff:
        current, r = read_controller(module, workdir)
        if module._diff:
            result["diff"] = diff(current, data, target, p["src"])
        if module.check_mode:
            module.exit_json(changed=current != data, outcome="unchanged" if current == data else "ok",
                             seconds=r["seconds"], **result)
    if p["rollback"]:
        r = run_fleet(module, "push", ["--if-changed", "--rollback"], p["src"])
        result["rolled_back"] = bool(r.get("rolledBack"))
    else:
        r = run_fleet(module, "push", ["--if-changed", "--verify"], p["src"])
    if r["outcome"] in ("failed", "rolled back", "rollback failed"):
        module.fail_json(msg=r["message"], outcome=r["outcome"], changed=bool(r.get("changed")), **result)
    module.exit_json(changed=bool(r["changed"]), outcome=r["outcome"], seconds=r["seconds"], **result)


def fetched(module, workdir):
    p = module.params
    if not p["dest"]:
        module.fail_json(msg="state=fetched needs dest")
    current, r = read_controller(module, workdir)
    if current is None:
        module.fail_json(msg=r["message"], outcome="failed")
    old = None
    if os.path.exists(p["dest"]):
        with open(p["dest"], "rb") as f:
            old = f.read()
    changed = old != current
    result = {"sha256": sha256(current), "bytes": len(current), "seconds": r["seconds"], "outcome": "ok"}
    if module._diff:
        result["diff"] = diff(old, current, p["dest"], "%s:%s" % (p["controller"], p["name"]))
    if changed and not module.check_mode:
        folder = os.path.join(workdir, "pulled")
        module.atomic_move(os.path.join(folder, os.listdir(folder)[0]), p["dest"])
    module.exit_json(changed=changed, **result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            controller=dict(type="str", required=True),
            name=dict(type="str", required=True),
            state=dict(type="str", choices=["present", "fetched"], default="present"),
            src=dict(type="path"),
            dest=dict(type="path"),
            udp=dict(type="bool", default=False),
            ipv6=dict(type="bool", default=False),
            large_blocks=dict(type="bool", default=False),
            encrypt=dict(type="bool", default=False),
            timeout=dict(type="float", default=0),
            retries=dict(type="int", default=0),
            retry_wait=dict(type="float", default=1),
            rollback=dict(type="bool", default=False),
            kqtool=dict(type="path", default="kqtool"),
        ),
        supports_check_mode=True,
    )
    workdir = tempfile.mkdtemp(prefix="kqtool-")
    try:
        if module.params["state"] == "present":
            present(module, workdir)
        else:
            fetched(module, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
