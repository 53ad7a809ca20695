package de.norbix.kqcommon.kqtool;

import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;

/** A failure the user should read as one line, with the exit code it ends kqtool with. */
final class ToolFailure extends Exception {
    private static final long serialVersionUID = 1L;

    /** Exit code of a failed operation. */
    static final int FAILED = 1;
    /** Exit code of a usage mistake (as picocli gives for bad arguments). */
    static final int USAGE = 2;
    /** Exit code of status where some controller's copy could not be read. */
    static final int NOT_READ = 3;
    /** Exit code where the reader of standard output went away: as the shell reports a process SIGPIPE ended. */
    static final int CLOSED_PIPE = 141;

    final int exitCode;
    /** What failed, as a fleet's JSON names it (see {@link Failures}); null where nothing more is known. */
    final String kind;

    ToolFailure(String message) {
        this(message, FAILED, null);
    }

    private ToolFailure(String message, int exitCode, String kind) {
        super(message);
        this.exitCode = exitCode;
        this.kind = kind;
    }

    /** A failure of kqtool's own making, of a kind of {@link Failures}: exit code 1. */
    static ToolFailure of(String kind, String message) {
        return new ToolFailure(message, FAILED, kind);
    }

    /** Standard output's reader went away: kqtool ends quietly, with no line. */
    static ToolFailure closedPipe() {
        return new ToolFailure("", CLOSED_PIPE, null);
    }

    /** A mistake in what was asked for, found before anything was sent: exit code 2. */
    static ToolFailure usage(String message) {
        return new ToolFailure(message, USAGE, null);
    }

    static int exitCode(Throwable ex) {
        return ex instanceof ToolFailure ? ((ToolFailure) ex).exitCode : FAILED;
    }

    /** The one-line text for any exception that ends a command: what happened, to which path; no class names. */
    static String describe(Throwable ex) {
        if (ex instanceof ToolFailure) return ex.getMessage();
        if (ex instanceof FileSystemException) return describe((FileSystemException) ex);
        if (ex instanceof OutOfMemoryError) return "out of memory";
        if (ex instanceof StackOverflowError) return "unexpected internal failure (stack overflow)";
        String message = ex.getMessage();
        // The library's texts may end with a line feed; one line is what we print.
        if (message != null && !message.isBlank()) return message.strip().replace('\n', ' ');
        return ex instanceof java.io.IOException ? "input/output error" : "unexpected internal failure";
    }

    private static String describe(FileSystemException ex) {
        String file = ex.getFile();
        if (ex instanceof NoSuchFileException) return "no such file: " + file;
        if (ex instanceof AccessDeniedException) return "permission denied: " + file;
        if (ex instanceof FileAlreadyExistsException) return "already exists: " + file;
        if (ex instanceof NotDirectoryException) return "not a directory: " + file;
        if (ex instanceof DirectoryNotEmptyException) return "directory not empty: " + file;
        String reason = ex.getReason();
        return (file == null ? "" : file + ": ") + (reason == null ? "input/output error" : reason.strip());
    }
}
