package de.norbix.kqcommon.tools;

/**
 * A failed write to the controller ({@link KQControllerTools#tftpSend tftpSend}, {@link
 * KQControllerTools#stftpSend stftpSend} once connected). The message is one of the library's fixed
 * texts (listed at each method; two end with a line feed) or the text of the controller's ERROR
 * packet, such as {@code "Access violation"}.
 */
public class KQControllerConfigWriteException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * Makes one with its message, as the library throws it.
     *
     * @param message the message
     */
    public KQControllerConfigWriteException(String message) {
        super(message);
    }
}
