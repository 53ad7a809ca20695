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
    /** {@link ControllerTransfer#cancel()}, or a progress listener that stopped or threw: "transfer cancelled". */
    CANCELLED,
    /** The deadline of a {@link ControllerTransfer} passed: "transfer deadline passed". */
    DEADLINE,
    /** A receive reached {@link ControllerTransfer#maxBytes(long)}: "transfer stopped at its size limit of N bytes". */
    SIZE_LIMIT,
    /**
     * The controller's own ERROR packet (TFTP) or frame (STFTP): the message is its text, whatever
     * it says, and {@link ControllerFailure#controllerErrorCode()} its code.
     */
    CONTROLLER_ERROR,
    /** The controller's host refused the STFTP connection: "connect failed". */
    CONNECT_REFUSED,
    /** Nothing answered the STFTP connect in time: "connect failed". */
    CONNECT_NO_ANSWER,
    /** The network or host cannot be reached (no route, network unreachable): "connect failed". */
    UNREACHABLE,
    /** The host is not an address text of the transfer's family: "connect failed (inet_pton)" (STFTP), "connect failed" (TFTP). */
    BAD_ADDRESS,
    /**
     * The system refused a socket or an operation on it: "Socket Creation failed", or
     * "connect failed" for a connect failure of another reason.
     */
    SOCKET,
    /**
     * The controller stopped answering: the TFTP resend schedule ran out ("no ack received",
     * "no DATA received") or an STFTP frame was not complete within its bound
     * ("transaction failed, aborting\n").
     */
    NO_ANSWER,
    /** The controller closed or reset the STFTP connection mid-transfer: "transaction failed, aborting\n". */
    CONNECTION_LOST,
    /**
     * A packet or frame of the wrong kind or number, too long or too short, a block-size mismatch:
     * "invalid block received", "transaction failed, aborting\n",
     * "transaction failed with \"EBADOP\", aborting\n", "encrypted DATA in a plain transfer".
     */
    PROTOCOL,
    /** The file name does not fit a request: "file name too long for a TFTP request", "file name too long for the block size". */
    NAME_TOO_LONG,
    /** The library's own memory ran out: "Out of memory". */
    OUT_OF_MEMORY,
    /** Made by a caller with the one-argument constructor: the library did not say. */
    UNKNOWN,
}
