package de.norbix.kqcommon.tools;

/**
 * Hears how far a transfer of a {@link ControllerTransfer} has come.
 *
 * <p>It is called on the thread that runs the transfer (the caller's thread, or the executor's
 * for the {@code Async} variants), at most every 100 ms while bytes move and once more at the
 * end of a successful transfer with the final count. It should return quickly: the transfer
 * waits for it. A GUI hands the numbers to its own event thread.
 */
@FunctionalInterface
public interface TransferProgress {
    /**
     * Tells the bytes of the file moved so far.
     *
     * <p>An exception thrown here cancels the transfer: it fails as a cancelled one does (message
     * containing "cancelled"), with this exception as the cause of the one thrown.
     *
     * @param done the bytes of the file received, or sent and acknowledged by the controller
     * @param total the file's length for a send; -1 for a receive, whose length is not known
     *     until it ends
     */
    void progress(long done, long total);
}
