package de.norbix.kqcommon.tools;

/**
 * What made a transfer fail, decided by the library where it decides the failure and carried
 * beside the message: branch on the kind, never on the words. A controller's own ERROR text is
 * data ({@link #CONTROLLER_ERROR}) whatever it says, also where it reads like one of the
 * library's texts.
 *
 * <p>The messages each kind goes with are the library's fixed texts ({@link LibraryTexts}), but
 * for {@link #CONTROLLER_ERROR}.
 */
public enum FailureKind {
    /**
     * {@link ControllerTransfer#cancel()} (or a future's {@code cancel}), or a progress listener
     * that threw while the transfer ran: "transfer cancelled".
     */
    CANCELLED,
    /**
     * The deadline of a {@link ControllerTransfer} passed, also during the connect: "transfer
     * deadline passed".
     */
    DEADLINE,
    /**
     * A receive reached {@link ControllerTransfer#maxBytes(long)}: "transfer stopped at its size
     * limit of N bytes" ({@link LibraryTexts#TRANSFER_LIMIT_PREFIX}, the limit,
     * {@link LibraryTexts#TRANSFER_LIMIT_SUFFIX}).
     */
    SIZE_LIMIT,
    /**
     * The controller's own ERROR packet (TFTP) or frame (STFTP): the message is its text, whatever
     * it says (also "connect failed" or "transfer cancelled"), and
     * {@link ControllerFailure#controllerErrorCode()} its code.
     */
    CONTROLLER_ERROR,
    /** Nothing listens on the controller's STFTP port (the connection was refused): "connect failed". */
    CONNECT_REFUSED,
    /** Nothing answered the STFTP connect until the system gave up: "connect failed". */
    CONNECT_NO_ANSWER,
    /** No route to the controller's host, or its network is unreachable: "connect failed". */
    UNREACHABLE,
    /** The STFTP host is not an address text of the transfer's family: "connect failed (inet_pton)". */
    BAD_ADDRESS,
    /**
     * The system refused a socket or an operation on it: "Socket Creation failed", "connect
     * failed" for a connect that failed for another reason (reset, address not available, not
     * permitted, another error), "transaction failed, aborting\n" where a TFTP send, wait or
     * receive failed, "transfer control has no wake-up handle" where the system refused a
     * {@link ControllerTransfer}'s wake-up handle.
     */
    SOCKET,
    /**
     * The controller stopped answering: the TFTP resend schedule ran out, or an STFTP frame was
     * not complete within its bound: "transaction failed, aborting\n".
     */
    NO_ANSWER,
    /**
     * The controller closed or reset the STFTP connection in the middle of the transfer (or a
     * send on it failed): "transaction failed, aborting\n".
     */
    CONNECTION_LOST,
    /**
     * A packet or frame of the wrong kind or number, too long or too short, or block sizes that
     * differ: "no ack received", "no DATA received", "invalid block received",
     * "transaction failed with \"EBADOP\", aborting\n", "encrypted DATA in a plain transfer",
     * "transaction failed, aborting\n" (a TFTP datagram or an STFTP frame longer than a packet).
     */
    PROTOCOL,
    /**
     * The file name does not fit a request: "file name too long for a TFTP request", "file name
     * too long for the block size".
     */
    NAME_TOO_LONG,
    /**
     * The library's own memory ran out: "Out of memory". This library's transfers report that as
     * an {@link OutOfMemoryError} with that message, never as a read or write exception; the kind
     * is there for one that a caller makes of it.
     */
    OUT_OF_MEMORY,
    /**
     * The caller's own source of a send or sink of a receive failed: "the file to send could not
     * be read to its length", "the received file could not be stored".
     */
    LOCAL_FILE,
    /**
     * Made by a caller with the one-argument constructor, or by a library that did not say:
     * nothing is known but the message.
     */
    UNKNOWN,
}
