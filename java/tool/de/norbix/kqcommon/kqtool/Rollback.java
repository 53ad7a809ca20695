package de.norbix.kqcommon.kqtool;

/**
 * push --rollback: the controller's copy is read first (into a private temporary file), then the
 * file written and read back; where the write fails once it may have begun, or the copy read back
 * differs, the previous copy is written back and read back in turn.
 */
final class Rollback implements Fleet.Job {
    private final TransferOptions transfer;
    private final String name;
    private final Local data;
    private final boolean ifChanged;

    Rollback(TransferOptions transfer, String name, Local data, boolean ifChanged) {
        this.transfer = transfer;
        this.name = name;
        this.data = data;
        this.ifChanged = ifChanged;
    }

    @Override
    public boolean rollsBack() {
        return true;
    }

    @Override
    public Fleet.Done attempt(Fleet.Entry host, String address) throws Exception {
        try (Local before = Local.temporary("the controller's previous copy")) {
            return attempt(address, before);
        }
    }

    private Fleet.Done attempt(String address, Local saved) throws Exception {
        Fleet.Done d = Fleet.done(data.size(), data.sha256(), false);
        Local before = saved;
        String none = null;
        // Kept as it arrives, and compared with the file on the way (--if-changed).
        Incoming copy = new Incoming(saved.writer(), Local::temporaryFailure, ifChanged ? data : null);
        try {
            transfer.recv(address, name, copy);
            saved.filled(copy);
        } catch (Exception e) {
            // The controller's answer (file not found) means there is no copy to go back to; anything else ends here.
            if (!Failures.refused(e)) throw e;
            before = null;
            none = ToolFailure.describe(e);
        }
        if (ifChanged && before != null && copy.same()) {
            d.outcome = Outcome.UNCHANGED;
            d.changed = false;
            return d;
        }
        String cause;
        String kind;
        try {
            transfer.send(address, name, data);
            String difference = PushCommand.readBack(transfer, address, name, data);
            if (difference == null) {
                d.changed = true;
                return d;
            }
            cause = "the stored copy differs: " + difference;
            kind = Failures.READ_BACK_DIFFERS;
        } catch (Exception e) {
            // Nothing reached the controller: a failure like any other, retried as such.
            if (Failures.connecting(Failures.kind(e))) throw e;
            cause = transfer.reason(e);
            kind = Failures.name(e, Failures.UNKNOWN);
        }
        d.changed = true;
        d.kind = kind;
        if (before == null) {
            d.outcome = Outcome.FAILED;
            d.note = cause + "; it gave no copy to go back to (" + none + "), so none was restored: it may hold a partial file";
            return d;
        }
        Restored back = restore(address, before);
        d.outcome = back.done() ? Outcome.ROLLED_BACK : Outcome.ROLLBACK_FAILED;
        d.note = cause + "; " + back.text();
        return d;
    }

    /** How writing the previous copy back went: done when the controller was read to hold it. */
    record Restored(boolean done, String text) {}

    private Restored restore(String address, Local before) {
        String failure = null;
        try {
            transfer.send(address, name, before);
        } catch (Exception e) {
            failure = transfer.reason(e);
        }
        // Read back even after a failed write: a controller that refused it may still hold its copy untouched.
        String why;
        try {
            String difference = PushCommand.readBack(transfer, address, name, before);
            if (difference == null) {
                return new Restored(true, failure == null ? "its previous copy was written back and verified"
                        : "writing its previous copy back failed (" + failure + "), but it holds that copy (verified)");
            }
            why = (failure == null ? "" : failure + "; ") + "the copy read back differs: " + difference;
        } catch (Exception e) {
            why = failure != null ? failure : "reading it back: " + transfer.reason(e);
        }
        return new Restored(false, "writing its previous copy back failed: " + why
                + "; the controller may hold a partial file");
    }
}
