package de.norbix.kqcommon.tools;

public class KQControllerConfigReadException extends Exception {
    private static final long serialVersionUID = 1L;

    public KQControllerConfigReadException(String message) {
        super(message);
    }
}
