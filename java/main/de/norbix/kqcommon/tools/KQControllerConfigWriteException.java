package de.norbix.kqcommon.tools;

/**
 * A failed write to the controller ({@link KQControllerTools#tftpSend tftpSend}, {@link
 * KQControllerTools#stftpSend stftpSend} once connected). The message is one of the library's fixed
 * texts (listed at each method; two end with a line feed) or the text of the controller's ERROR
 * packet, such as {@code "Access violation"}.
 * {@link #kind()} says what made it fail.
 */
public class KQControllerConfigWriteException extends Exception implements ControllerFailure {
    private static final long serialVersionUID = 1L;

    /** What made it fail. */
    private final FailureKind kind;
    /** The controller's ERROR code, -1 but for a controller's ERROR. */
    private final int controllerErrorCode;

    /**
     * Makes one with its message alone, as a caller may; its kind is {@link FailureKind#UNKNOWN}.
     *
     * @param message the message
     */
    public KQControllerConfigWriteException(String message) {
        this(message, FailureKind.UNKNOWN, -1);
    }

    /**
     * Makes one with its message, its kind and the controller's ERROR code, as the library
     * throws it.
     *
     * @param message the message
     * @param kind what made the write fail
     * @param controllerErrorCode the controller's ERROR code for {@link FailureKind#CONTROLLER_ERROR}, -1 otherwise
     */
    public KQControllerConfigWriteException(String message, FailureKind kind, int controllerErrorCode) {
        super(message);
        this.kind = kind == null ? FailureKind.UNKNOWN : kind;
        this.controllerErrorCode = this.kind == FailureKind.CONTROLLER_ERROR ? controllerErrorCode : -1;
    }

    @Override
    public FailureKind kind() {
        return kind;
    }

    @Override
    public int controllerErrorCode() {
        return controllerErrorCode;
    }
}
