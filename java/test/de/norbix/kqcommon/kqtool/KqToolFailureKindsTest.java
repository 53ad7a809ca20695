package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertEquals;

import de.norbix.kqcommon.tools.FailureKind;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import java.util.EnumSet;
import java.util.Set;
import org.junit.jupiter.api.Test;

/**
 * What kqtool makes of each kind of failure: retried or not, the controller's refusal or not,
 * the block-size hint or not. Each case's message is one of the library's texts that another
 * kind also uses, so that a decision read from the words would show.
 */
class KqToolFailureKindsTest {
    /**
     * A kind, a message it may come with, and what kqtool decides: retry, refused, hint over STFTP,
     * nothing sent (push --rollback then has nothing to undo).
     */
    record Case(FailureKind kind, String message, boolean retry, boolean refused, boolean hint, boolean unsent) {}

    static final Case[] CASES = {
        new Case(FailureKind.CANCELLED, "transfer cancelled", false, false, false, false),
        new Case(FailureKind.DEADLINE, "transfer deadline passed", true, false, false, false),
        new Case(FailureKind.SIZE_LIMIT, "transfer stopped at its size limit of 1 bytes", false, false, false, false),
        new Case(FailureKind.CONTROLLER_ERROR, "connect failed", false, true, false, false),
        new Case(FailureKind.CONNECT_REFUSED, "connect failed", true, false, false, true),
        new Case(FailureKind.CONNECT_NO_ANSWER, "connect failed", true, false, false, true),
        new Case(FailureKind.UNREACHABLE, "connect failed", true, false, false, true),
        new Case(FailureKind.BAD_ADDRESS, "connect failed (inet_pton)", false, false, false, true),
        new Case(FailureKind.SOCKET, "Socket Creation failed", true, false, false, false),
        new Case(FailureKind.NO_ANSWER, "transaction failed, aborting\n", true, false, false, false),
        new Case(FailureKind.CONNECTION_LOST, "transaction failed, aborting\n", true, false, false, false),
        new Case(FailureKind.PROTOCOL, "transaction failed, aborting\n", false, false, true, false),
        new Case(FailureKind.NAME_TOO_LONG, "file name too long for the block size", false, false, false, false),
        new Case(FailureKind.OUT_OF_MEMORY, "Out of memory", false, false, false, false),
        new Case(FailureKind.LOCAL_FILE, "the received file could not be stored", false, false, false, false),
        new Case(FailureKind.UNKNOWN, "transaction failed, aborting\n", false, false, false, false),
    };

    @Test
    void everyKindIsDecidedByItselfNotByItsWords() {
        Set<FailureKind> seen = EnumSet.noneOf(FailureKind.class);
        TransferOptions stftp = new TransferOptions();
        TransferOptions udp = new TransferOptions();
        udp.udp = true;
        for (Case c : CASES) {
            seen.add(c.kind());
            for (Exception x : new Exception[] {new KQControllerConfigReadException(c.message(), c.kind(), -1),
                    new KQControllerConfigWriteException(c.message(), c.kind(), -1)}) {
                String what = c + " as " + x.getClass().getSimpleName();
                assertEquals(c.retry(), Failures.retryable(x), what);
                assertEquals(c.refused(), Failures.refused(x), what);
                assertEquals(c.hint() ? "; the controller may use 16380-byte blocks: try --large-blocks" : "",
                        stftp.hint(x), what);
                assertEquals("", udp.hint(x), "TFTP has one block size: " + what);
                assertEquals(c.unsent(), Failures.connecting(c.kind()), what);
                assertEquals(c.kind().name().toLowerCase(java.util.Locale.ROOT), Failures.name(x, "other"), what);
            }
        }
        assertEquals(EnumSet.allOf(FailureKind.class), seen, "every kind decided");
    }

    /** A controller's ERROR reads as its text, whatever it says; the library's own kinds in kqtool's words. */
    @Test
    void aReasonIsMadeFromTheKind() {
        TransferOptions t = new TransferOptions();
        t.timeout = 2;
        t.largeBlocks = true;
        String[][] cases = {
            {"CONTROLLER_ERROR", "transfer deadline passed", "transfer deadline passed"},
            {"CONTROLLER_ERROR", "transfer stopped at its size limit of 5 bytes", "transfer stopped at its size limit of 5 bytes"},
            {"CONTROLLER_ERROR", "transaction failed, aborting\n", "transaction failed, aborting"},
            {"DEADLINE", "transfer deadline passed", "not done within 2 s (--timeout)"},
            {"SIZE_LIMIT", "transfer stopped at its size limit of 5 bytes", "transfer stopped at its size limit of 5 bytes (--max-size)"},
            {"PROTOCOL", "invalid block received", "invalid block received; the controller may use 512-byte blocks: try without --large-blocks"},
            {"CONNECTION_LOST", "transaction failed, aborting\n", "transaction failed, aborting"},
        };
        for (String[] c : cases) {
            Exception x = new KQControllerConfigReadException(c[1], FailureKind.valueOf(c[0]), 0);
            assertEquals(c[2], t.reason(x), String.join(" / ", c));
        }
        // One the library did not make: its words, no decision read from them.
        assertEquals("transfer deadline passed", t.reason(new KQControllerConfigReadException("transfer deadline passed")));
    }

    /** kqtool's own failures name a kind of its own; anything else is unknown. */
    @Test
    void kqtoolsOwnFailuresHaveKindsOfTheirOwn() {
        assertEquals("read_back_differs", Failures.name(ToolFailure.of(Failures.READ_BACK_DIFFERS, "x"), "unknown"));
        assertEquals("local", Failures.name(new java.nio.file.AccessDeniedException("/x"), "unknown"));
        assertEquals("out_of_memory", Failures.name(new OutOfMemoryError(), "unknown"));
        assertEquals("cancelled", Failures.name(new InterruptedException(), "unknown"));
        assertEquals("unknown", Failures.name(new ToolFailure("x"), "unknown"));
        assertEquals("local", Failures.name(new IllegalStateException(), "local"));
    }
}
