package de.norbix.kqcommon.tools;

/**
 * A failed read from the controller ({@link KQControllerTools#tftpRecv tftpRecv},
 * {@link KQControllerTools#stftpRecv stftpRecv}), and a connection that
 * {@link KQControllerTools#stftpSend stftpSend} cannot make. The message is one of the library's
 * fixed texts (listed at each method; two end with a line feed) or the text of the controller's
 * ERROR packet, such as {@code "File not found"}.
 */
public class KQControllerConfigReadException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * Makes one with its message, as the library throws it.
     *
     * @param message the message
     */
    public KQControllerConfigReadException(String message) {
        super(message);
    }
}
