package de.norbix.kqcommon.tools;

/** A tool's own copy of the write exception as older releases had it: the message alone. */
public class KQControllerConfigWriteException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * Makes one with its message.
     *
     * @param message the message
     */
    public KQControllerConfigWriteException(String message) {
        super(message);
    }
}
