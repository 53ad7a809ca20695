# -*- coding: utf-8 -*-
"""controller_file's action: a relative src is looked up as copy does it, then the module runs."""

from __future__ import annotations

import os

from ansible.errors import AnsibleError
from ansible.module_utils._text import to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = True

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        src = args.get("src")
        if src and not os.path.isabs(os.path.expanduser(src)) and args.get("state", "present") == "present":
            try:
                # The role's files/, then the playbook's, as copy looks.
                found = self._find_needle("files", src)
            except AnsibleError as e:
                result.update(failed=True, msg=to_text(e), failure_kind="local")
                return result
            if getattr(self._connection, "transport", None) == "local":
                args["src"] = found
            else:
                remote = self._connection._shell.join_path(self._connection._shell.tmpdir, "source")
                self._transfer_file(found, remote)
                self._fixup_perms2((self._connection._shell.tmpdir, remote))
                args["src"] = remote
        try:
            result.update(self._execute_module(module_name="kqtools.controllers.controller_file", module_args=args,
                                               task_vars=task_vars))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
