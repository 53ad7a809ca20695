package de.norbix.kqcommon.hostile;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.Random;

/** What the hostile-controller tests share: one call timed, its output caught, its outcome kept. */
final class Hostile {
    private Hostile() {}

    /** A library call: returns the received file (null for a send) or throws. */
    interface Call {
        byte[] run() throws Exception;
    }

    /** How a call ended. */
    record Outcome(byte[] result, Throwable thrown, Duration took) {
        /** The call failed with exactly this class and message. */
        void assertThrew(Class<? extends Throwable> type, String message) {
            assertNotNull(thrown, "the call succeeded");
            assertEquals(type, thrown.getClass(), () -> "thrown: " + thrown);
            assertEquals(message, thrown.getMessage());
        }

        void assertSucceeded() {
            if (thrown != null) throw new AssertionError("the call failed: " + thrown, thrown);
        }
    }

    /**
     * Runs the call on this thread. It must return within {@code bound} and print nothing on
     * the Java streams (the library itself imports no output functions; scripts/check/exports.sh).
     */
    static Outcome call(Duration bound, Call call) {
        PrintStream out = System.out, err = System.err;
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        PrintStream catcher = new PrintStream(printed, true, StandardCharsets.UTF_8);
        byte[] result = null;
        Throwable thrown = null;
        long start = System.nanoTime();
        System.setOut(catcher);
        System.setErr(catcher);
        try {
            result = call.run();
        } catch (Exception e) {
            thrown = e;
        } finally {
            System.setOut(out);
            System.setErr(err);
        }
        Duration took = Duration.ofNanos(System.nanoTime() - start);
        assertTrue(took.compareTo(bound) <= 0, "took " + took + ", bound " + bound);
        assertEquals("", printed.toString(StandardCharsets.UTF_8), "printed during the call");
        return new Outcome(result, thrown, took);
    }

    static byte[] randomBytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** {@code n} bytes repeating {@code unit}. */
    static byte[] repeated(byte[] unit, int n) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; i++) b[i] = unit[i % unit.length];
        return b;
    }

    /** The text the library makes of {@code unit} repeated, where each unit becomes {@code shown}. */
    static String repeated(String shown, int units) {
        return shown.repeat(units);
    }
}
