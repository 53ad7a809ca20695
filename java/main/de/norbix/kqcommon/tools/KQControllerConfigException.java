package de.norbix.kqcommon.tools;

public class KQControllerConfigException extends Exception {
    private static final long serialVersionUID = 1L;

    public KQControllerConfigException(String message) {
        super(message);
    }
}
