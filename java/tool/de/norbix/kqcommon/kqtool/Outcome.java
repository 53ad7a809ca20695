package de.norbix.kqcommon.kqtool;

/**
 * What became of one controller in a fleet run: the word of its line, its JSON and its row in the
 * report, the report's colour for it, and whether it counts as failed (the exit code, the summary's
 * failed list, --failed-hosts). Declared worst first: the report lists controllers in this order.
 */
enum Outcome {
    /** push --rollback: the write failed and so did writing the previous copy back: the controller may hold a partial file. */
    ROLLBACK_FAILED("rollback failed", true),
    /** The transfer failed, or push --rollback had no copy to go back to. */
    FAILED("failed", true),
    /** push --rollback: the write failed; the previous copy is back, verified. */
    ROLLED_BACK("rolled back", true),
    /** status: the controller's copy is not the local file (not a failure: it was read). */
    DIFFERS("differs", false),
    /** backup: a controller no longer in HOSTS whose copy --prune removed. */
    VANISHED("vanished", false),
    /** backup: the copy differs from the one kept. */
    CHANGED("changed", false),
    /** backup: the first copy kept of this controller. */
    NEW("new", false),
    /** Written, read, or kept: what was asked. */
    OK("ok", false),
    /** status: the controller's copy is the local file. */
    SAME("same", false),
    /** push --if-changed, backup: the copy was equal already, nothing written. */
    UNCHANGED("unchanged", false);

    /** The word kqtool prints, and the JSON "outcome". */
    final String label;
    /** Whether the controller was not left as asked. */
    final boolean failure;

    Outcome(String label, boolean failure) {
        this.label = label;
        this.failure = failure;
    }

    /** The report's class for it: "rolled back" is rolled-back. */
    String style() {
        return label.replace(' ', '-');
    }

    @Override
    public String toString() {
        return label;
    }
}
