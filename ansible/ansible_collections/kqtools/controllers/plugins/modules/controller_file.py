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
  - "Check mode reads the controller's copy and compares; nothing is written. Diff mode shows both sides,
    control characters escaped, binary files as their sizes and SHA-256."
  - "One controller that does not answer costs its task up to I(timeout) times (I(retries) + 1), plus
    the waits between: in a linear play every host waits for it. Use C(strategy: free) or a lower
    I(timeout) for large fleets."
options:
  controller:
    description:
      - The controller's address or host name, exactly one; white space, C(#) and an empty value are refused
        before anything runs.
    type: str
    required: true
  name:
    description: The file's name on the controller (it may start with C(-)).
    type: str
    required: true
  state:
    description: Whether the controller holds I(src), or I(dest) holds the controller's copy.
    type: str
    choices: [present, fetched]
    default: present
  src:
    description:
      - The local file to write (C(state=present)). A relative path is looked up as C(copy) does it, in the
        role's and the playbook's C(files/) folders, and the file taken to where the task runs.
    type: path
  dest:
    description:
      - Where to keep the controller's copy (C(state=fetched)); replaced only when it changed. Missing
        folders are created; a dest that is a directory is refused.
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
    description: The most seconds one attempt may take; past it the transfer is stopped, the controller sent an ERROR (0 for the library's own bounds only).
    type: float
    default: 600
  max_size:
    description: The most bytes a copy read from the controller may hold, or with K, M or G (1024, 1024^2, 1024^3); checked while the data arrives (any size; 0 for no limit but the protocol's).
    type: str
    default: 256M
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
- name: Every controller holds config.bin (files/config.bin beside the playbook or in the role)
  kqtools.controllers.controller_file:
    controller: "{{ ansible_host }}"
    name: config.bin
    src: config.bin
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
  description:
    - "C(state=present): SHA-256 of I(src), the file to write, also when the write failed or was not needed."
    - "C(state=fetched): SHA-256 of the controller's copy that was read."
  returned: always, except where nothing could be read (a failed fetch, a refused argument)
  type: str
bytes:
  description: The size of that same file.
  returned: as sha256
  type: int
seconds:
  description: The wall time of kqtool's work for this controller (all attempts).
  returned: when kqtool ran
  type: float
attempts:
  description: How many attempts kqtool made (more than 1 after time-outs or connection failures, with retries).
  returned: when kqtool ran
  type: int
outcome:
  description:
    - "ok: written (or fetched); unchanged: the controller's copy (or dest) already equal; failed. With
      I(rollback) also rolled back or rollback failed."
    - "In check mode: would change, or unchanged; nothing is written."
  returned: always
  type: str
rolled_back:
  description: With I(rollback), whether the controller's previous copy was written back and verified.
  returned: when rollback is true
  type: bool
msg:
  description:
    - "On failure kqtool's whole line: what was done to which controller, over which transport, after how
      many attempts and how long, and why."
  returned: failure
  type: str
failure_kind:
  description:
    - "On failure what failed, for a C(failed_when) or C(until) to test instead of I(msg)'s words: kqtool's
      JSON C(kind), the library's failure kind in lower case: C(controller_error) (the controller answered
      with its ERROR, whatever its text: no such file, access violation, disk full), C(connect_refused),
      C(connect_no_answer), C(unreachable), C(bad_address), C(socket), C(deadline) (past I(timeout)),
      C(no_answer), C(connection_lost), C(protocol) (often a block size that differs: see I(large_blocks)),
      C(size_limit) (past I(max_size)), C(name_too_long), C(cancelled), C(out_of_memory), C(local_file) (I(src)
      could not be read to its length); or kqtool's own:
      C(read_back_differs) (the copy read back is not I(src)), C(unresolved) (a host name without an address),
      C(local) (a local file or folder), C(unknown)."
    - "The module's own: C(argument) (an option refused before kqtool ran), C(local) (I(src) or I(dest)),
      C(unknown) (kqtool gave no report)."
    - "With I(rollback), the kind of the write's failure that made it roll back."
  returned: failure
  type: str
  sample: controller_error
"""

import hashlib
import json
import os
import shutil
import tempfile
import unicodedata

from ansible.module_utils.basic import AnsibleModule

# How the module's options become kqtool's: every mapping is here, one line per option.
FLAGS = (("udp", "--udp"), ("ipv6", "--ipv6"), ("large_blocks", "--large-blocks"), ("encrypt", "--encrypt"))
VALUES = (("timeout", "--timeout"), ("max_size", "--max-size"), ("retries", "--retries"),
          ("retry_wait", "--retry-wait"))
VERB_OPTIONS = {
    "push": lambda p: ["--if-changed", "--rollback" if p["rollback"] else "--verify"],
    "pull": lambda p: [],
}
# What kqtool reports of a controller it did not leave as asked (exit code 1).
FAILED_OUTCOMES = ("failed", "rolled back", "rollback failed")


def kqtool_command(p, verb, last):
    """kqtool VERB for the one controller of standard input: its whole command line."""
    cmd = [p["kqtool"], verb, "--json"] + VERB_OPTIONS[verb](p)
    cmd += [flag for key, flag in FLAGS if p[key]]
    for key, flag in VALUES:
        cmd += [flag, str(p[key])]
    # "--": a name that starts with "-" is a name, not an option.
    return cmd + ["--", "-", p["name"], last]


def one_controller(text):
    """Why TEXT is not exactly one controller for kqtool's HOSTS text, or None."""
    if not text:
        return "controller is empty"
    if any(c.isspace() for c in text) or "#" in text or not text.isprintable():
        return one_line("controller must be one address or host name, without white space, '#' or control"
                        " characters: %s" % text)
    return None


def failure_line(report, r):
    """kqtool's failure with its context: "push cfg.bin to HOST (TRANSPORT): FAILED after 3 attempts in 92.1 s: why"."""
    host = r.get("host") or ""
    via = [r["address"]] if r.get("address") and r.get("address") != host else []
    via.append(report.get("transport") or "")
    tries = " after %d attempts" % r["attempts"] if (r.get("attempts") or 0) > 1 else ""
    return one_line("%s %s %s %s (%s): FAILED%s in %.1f s: %s" % (
        report.get("command"), report.get("name"), "to" if report.get("command") == "push" else "from", host,
        ", ".join(via), tries, r.get("seconds") or 0, r.get("message")))


def run_fleet(module, verb, last, result):
    """Runs kqtool VERB --json; its one result record (the run's exit code checked against it)."""
    p = module.params
    cmd = kqtool_command(p, verb, last)
    rc, out, err = module.run_command(cmd, data=p["controller"] + "\n", binary_data=True)
    try:
        report = json.loads(out)
        results = report["results"]
    except (ValueError, KeyError, TypeError):
        report, results = None, None
    if rc not in (0, 1) or not isinstance(results, list):
        lines = (err or out or "").strip().splitlines()
        module.fail_json(msg=one_line("kqtool %s: %s" % (verb, lines[-1] if lines else "exit code %d and no report" % rc)),
                         rc=rc, cmd=cmd, outcome="failed", failure_kind="unknown", **result)
    if len(results) != 1 or results[0].get("host") != p["controller"]:
        module.fail_json(msg="kqtool %s reported %d controllers, not %s alone" % (verb, len(results), p["controller"]),
                         rc=rc, outcome="failed", failure_kind="unknown", **result)
    r = results[0]
    failed = r.get("outcome") in FAILED_OUTCOMES
    if failed != (rc != 0):
        module.fail_json(msg="kqtool %s exited %d, but reported %s" % (verb, rc, r.get("outcome")), rc=rc,
                         outcome="failed", failure_kind="unknown", **result)
    result.update(seconds=r.get("seconds"), attempts=r.get("attempts"))
    return report, r


def kind(r):
    """The kind of a controller's failure as kqtool's JSON names it."""
    return r.get("kind") or "unknown"


def sha256(data):
    return hashlib.sha256(data).hexdigest() if data is not None else None


def read_controller(module, workdir, result):
    """The controller's copy (None where it answered that it has none) and kqtool's record."""
    folder = os.path.join(workdir, "pulled")
    report, r = run_fleet(module, "pull", folder, result)
    if r["outcome"] == "failed":
        if r.get("refused"):
            return None, report, r
        module.fail_json(msg=failure_line(report, r), outcome="failed", failure_kind=kind(r), **result)
    names = os.listdir(folder)
    with open(os.path.join(folder, names[0]), "rb") as f:
        return f.read(), report, r


def describe(data, label):
    if data is None:
        return "(no %s)\n" % label
    return "%d bytes, SHA-256 %s\n" % (len(data), sha256(data))


# Bidirectional controls reorder what a terminal shows; they are escaped like control characters.
BIDI = set("\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")


def escaped(data, keep="\n\t"):
    """DATA as text safe for a terminal: the characters of KEEP kept, other controls and bad bytes escaped."""
    text = data.decode("utf-8", errors="backslashreplace")
    out = []
    for c in text:
        if c in keep:
            out.append(c)
        elif c in BIDI or unicodedata.category(c) in ("Cc", "Cf") and c != "\\":
            out.append("\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def one_line(message):
    """A message as one line a terminal shows as it is (a controller's ERROR text is outside input)."""
    return escaped(message.encode("utf-8", errors="surrogateescape"), keep="")


def text(data):
    """The text to show of DATA in a diff, or None where it is binary (a NUL byte, not UTF-8)."""
    if data is None:
        return ""
    if b"\0" in data:
        return None
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return escaped(data)


def diff(before, after, before_label, after_label):
    b, a = text(before), text(after)
    if b is None or a is None:
        b, a = describe(before, before_label), describe(after, after_label)
    return {"before": b, "after": a, "before_header": escaped(before_label.encode("utf-8")),
            "after_header": escaped(after_label.encode("utf-8"))}


def present(module, workdir):
    p = module.params
    if not p["src"]:
        module.fail_json(msg="state=present needs src", outcome="failed", failure_kind="argument")
    try:
        with open(p["src"], "rb") as f:
            data = f.read()
    except OSError as e:
        module.fail_json(msg="cannot read src %s: %s" % (p["src"], e.strerror), outcome="failed", failure_kind="local")
    result = {"sha256": sha256(data), "bytes": len(data)}
    target = "%s:%s" % (p["controller"], p["name"])
    if module.check_mode or module._diff:
        current, report, r = read_controller(module, workdir, result)
        if module._diff:
            result["diff"] = diff(current, data, target, p["src"])
        if module.check_mode:
            module.exit_json(changed=current != data, outcome="unchanged" if current == data else "would change",
                             **result)
    report, r = run_fleet(module, "push", p["src"], result)
    if p["rollback"]:
        result["rolled_back"] = bool(r.get("rolledBack"))
    # Written is changed, whatever failed after it (the read-back, say).
    changed = bool(r.get("changed"))
    if r["outcome"] in FAILED_OUTCOMES:
        module.fail_json(msg=failure_line(report, r), changed=changed, outcome=r["outcome"], failure_kind=kind(r),
                         **result)
    module.exit_json(changed=changed, outcome=r["outcome"], **result)


def fetched(module, workdir):
    p = module.params
    dest = p["dest"]
    if not dest:
        module.fail_json(msg="state=fetched needs dest", outcome="failed", failure_kind="argument")
    if os.path.isdir(dest):
        module.fail_json(msg="dest is a directory, not a file: %s" % dest, outcome="failed", failure_kind="argument")
    result = {}
    current, report, r = read_controller(module, workdir, result)
    if current is None:
        module.fail_json(msg=failure_line(report, r), outcome="failed", failure_kind=kind(r), **result)
    old = None
    try:
        with open(dest, "rb") as f:
            old = f.read()
    except FileNotFoundError:
        pass
    except OSError as e:
        module.fail_json(msg="cannot read dest %s: %s" % (dest, e.strerror), outcome="failed", failure_kind="local",
                         **result)
    changed = old != current
    result.update(sha256=sha256(current), bytes=len(current))
    if module._diff:
        result["diff"] = diff(old, current, dest, "%s:%s" % (p["controller"], p["name"]))
    if module.check_mode:
        module.exit_json(changed=changed, outcome="would change" if changed else "unchanged", **result)
    if changed:
        folder = os.path.dirname(os.path.abspath(dest))
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            module.fail_json(msg="cannot create the folder of dest %s: %s" % (folder, e.strerror), outcome="failed",
                             failure_kind="local", **result)
        pulled = os.path.join(workdir, "pulled")
        module.atomic_move(os.path.join(pulled, os.listdir(pulled)[0]), dest)
    module.exit_json(changed=changed, outcome="ok" if changed else "unchanged", **result)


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
            timeout=dict(type="float", default=600),
            max_size=dict(type="str", default="256M"),
            retries=dict(type="int", default=0),
            retry_wait=dict(type="float", default=1),
            rollback=dict(type="bool", default=False),
            kqtool=dict(type="path", default="kqtool"),
        ),
        supports_check_mode=True,
    )
    why = one_controller(module.params["controller"])
    if why:
        module.fail_json(msg=why, outcome="failed", failure_kind="argument")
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
