package de.norbix.kqcommon.tools;

public class KQControllerConfigWriteException extends Exception {
    private static final long serialVersionUID = 1L;

    public KQControllerConfigWriteException(String message) {
        super(message);
    }
}
