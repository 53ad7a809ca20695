package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.ControllerFailure;
import de.norbix.kqcommon.tools.FailureKind;
import java.util.EnumSet;
import java.util.Locale;
import java.util.Set;

/**
 * How kqtool reads a failure: by the kind the library gave it, never by its words, so that a
 * controller's ERROR text that reads like one of the library's ("connect failed") is still the
 * controller's answer. The JSON "kind" of a failure is the library's {@link FailureKind} in lower
 * case ("controller_error", "connect_refused", "deadline"), or one of kqtool's own below.
 */
final class Failures {
    private Failures() {}

    /** push --verify or --rollback read back other bytes than it wrote. */
    static final String READ_BACK_DIFFERS = "read_back_differs";
    /** A host name that did not resolve to an address of the family. */
    static final String UNRESOLVED = "unresolved";
    /** kqtool's own side: a local file or directory (a copy pulled, the backup repository). */
    static final String LOCAL = "local";
    /** Anything else, the library's own UNKNOWN among them. */
    static final String UNKNOWN = "unknown";

    /** The library's kind of {@code x}; UNKNOWN for anything the library did not make. */
    static FailureKind kind(Throwable x) {
        FailureKind k = x instanceof ControllerFailure ? ((ControllerFailure) x).kind() : null;
        return k == null ? FailureKind.UNKNOWN : k;
    }

    /** The JSON name of {@code x}'s kind; {@code otherwise} where neither the library nor kqtool said. */
    static String name(Throwable x, String otherwise) {
        if (x instanceof ControllerFailure) return kind(x).name().toLowerCase(Locale.ROOT);
        if (x instanceof ToolFailure && ((ToolFailure) x).kind != null) return ((ToolFailure) x).kind;
        if (x instanceof OutOfMemoryError) return FailureKind.OUT_OF_MEMORY.name().toLowerCase(Locale.ROOT);
        if (x instanceof InterruptedException) return FailureKind.CANCELLED.name().toLowerCase(Locale.ROOT);
        if (x instanceof java.io.IOException) return LOCAL;
        return otherwise;
    }

    /**
     * A failure another attempt may get past: a time-out or a connection failure. The controller's
     * own answer comes again, whatever its text; so do a protocol fault, a size limit, a name too
     * long and an address of the wrong family.
     */
    static boolean retryable(Throwable x) {
        return RETRYABLE.contains(kind(x));
    }

    private static final Set<FailureKind> RETRYABLE = EnumSet.of(FailureKind.DEADLINE, FailureKind.CONNECT_REFUSED,
            FailureKind.CONNECT_NO_ANSWER, FailureKind.UNREACHABLE, FailureKind.SOCKET, FailureKind.NO_ANSWER,
            FailureKind.CONNECTION_LOST);

    /** The controller answered with an ERROR (no such file, access violation, disk full, ...). */
    static boolean refused(Throwable x) {
        return kind(x) == FailureKind.CONTROLLER_ERROR;
    }

    /**
     * The transfer ended at its connect: nothing reached the controller. Not a socket failure,
     * which may come in the middle of a TFTP transfer too.
     */
    static boolean connecting(FailureKind k) {
        return CONNECTING.contains(k);
    }

    private static final Set<FailureKind> CONNECTING = EnumSet.of(FailureKind.CONNECT_REFUSED,
            FailureKind.CONNECT_NO_ANSWER, FailureKind.UNREACHABLE, FailureKind.BAD_ADDRESS);

    /**
     * Whether the block sizes of the two ends may be what went wrong: over STFTP a frame of the
     * wrong length or number is what a controller of the other size sends. A controller that went
     * silent or closed the connection, or answered with its ERROR, gives no such sign.
     */
    static boolean blockSizeMayDiffer(Throwable x) {
        return kind(x) == FailureKind.PROTOCOL;
    }
}
