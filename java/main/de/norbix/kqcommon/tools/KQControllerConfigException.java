package de.norbix.kqcommon.tools;

/**
 * Thrown by {@link KQControllerTools#_getCID _getCID} for a buffer of the wrong length, with the
 * message {@code "invalid otid buf."} or {@code "invalid pw buf."}. The messages are fixed texts;
 * compare them as they stand.
 */
public class KQControllerConfigException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * Makes one with its message, as the library throws it.
     *
     * @param message the message
     */
    public KQControllerConfigException(String message) {
        super(message);
    }
}
