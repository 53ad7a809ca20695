package de.norbix.kqcommon.kqtool;

/** A failure the user should read as one line. */
final class ToolFailure extends Exception {
    private static final long serialVersionUID = 1L;

    ToolFailure(String message) {
        super(message);
    }

    /** The one-line text for any exception that ends a command. */
    static String describe(Throwable ex) {
        if (ex instanceof ToolFailure) return ex.getMessage();
        if (ex instanceof java.nio.file.NoSuchFileException) return "no such file: " + ex.getMessage();
        if (ex instanceof java.nio.file.AccessDeniedException) return "permission denied: " + ex.getMessage();
        String message = ex.getMessage();
        // The library's texts may end with a line feed; one line is what we print.
        message = message == null ? ex.getClass().getSimpleName() : message.strip();
        if (ex instanceof java.io.IOException && !(ex instanceof java.net.UnknownHostException)) {
            return ex.getClass().getSimpleName() + ": " + message;
        }
        return message;
    }
}
