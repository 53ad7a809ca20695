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
     * <p>An exception thrown here (a checked one that is not declared as well) while the transfer
     * runs cancels it: it fails as a cancelled one does, with the message
     * {@code "transfer cancelled"} and this exception as the cause of the one thrown. The final
     * call, at the end of a successful transfer, cannot fail it any more: an exception thrown
     * there goes to the calling thread's uncaught-exception handler, and the transfer's call
     * returns as it would have.
     *
     * @param done the bytes of the file received, or sent and acknowledged by the controller
     * @param total the file's length for a send; -1 for a receive, whose length is not known
     *     until it ends
     */
    void progress(long done, long total);
}
