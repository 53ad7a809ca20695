package de.norbix.kqcommon.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The library only reads the arrays it is given: a Java thread that changes them while the
 * calls run loses none of its writes (a copy written back when a call ends would undo them).
 */
class ArrayBoundaryTest {
    private static final VarHandle BYTES = MethodHandles.arrayElementVarHandle(byte[].class);
    private static final VarHandle CHARS = MethodHandles.arrayElementVarHandle(char[].class);
    private static final int ROUNDS = 4000;
    private static final int MIN_CALLS = 300;
    private static final byte[] HEX_DIGITS = "0123456789ABCDEF".getBytes(StandardCharsets.US_ASCII);
    private static final long LIMIT_NANOS = 20_000_000_000L;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @Test
    void writesOfAnotherThreadDuringTheCallsAreKept() throws Exception {
        byte[] key = new byte[16];
        byte[] data = new byte[16384];
        char[] text = new char[4096];
        byte[] keyText = KQControllerTools.keyCreate(true, "pw");
        AtomicBoolean done = new AtomicBoolean();
        AtomicLong calls = new AtomicLong();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread caller = new Thread(() -> {
            long end = System.nanoTime() + LIMIT_NANOS;
            while (!done.get() && System.nanoTime() < end && failure.get() == null) {
                KQControllerTools._Encrypt(key, data);
                KQControllerTools.getHash(text);
                KQControllerTools.keyIsValid(keyText);
                calls.incrementAndGet();
            }
        });
        caller.setUncaughtExceptionHandler((t, e) -> failure.set(e));
        caller.start();
        // Each round writes every element and reads it back: a value other than the one just
        // written was put there by a call writing back a copy it took earlier.
        int lost = 0;
        int rounds = 0;
        long end = System.nanoTime() + LIMIT_NANOS;
        try {
            for (int r = 1; (r <= ROUNDS || calls.get() < MIN_CALLS) && System.nanoTime() < end && failure.get() == null;
                    r++, rounds++) {
                byte b = (byte) r;
                char c = (char) r;
                // Hexadecimal digits in the key text, so that it stays a text keyIsValid only rejects.
                byte digit = HEX_DIGITS[r % 16];
                for (int i = 0; i < data.length; i += 61) BYTES.setVolatile(data, i, b);
                for (int i = 0; i < text.length; i += 17) CHARS.setVolatile(text, i, c);
                for (int i = 0; i < keyText.length; i += 5) BYTES.setVolatile(keyText, i, digit);
                for (int i = 0; i < data.length; i += 61) if ((byte) BYTES.getVolatile(data, i) != b) lost++;
                for (int i = 0; i < text.length; i += 17) if ((char) CHARS.getVolatile(text, i) != c) lost++;
                for (int i = 0; i < keyText.length; i += 5) if ((byte) BYTES.getVolatile(keyText, i) != digit) lost++;
            }
        } finally {
            done.set(true);
            caller.join(LIMIT_NANOS / 1_000_000);
        }
        assertNull(failure.get(), "the calls raised");
        assertTrue(calls.get() >= MIN_CALLS && rounds >= ROUNDS, "both threads ran");
        assertEquals(0, lost, "writes lost in " + rounds + " rounds beside " + calls.get() + " rounds of calls");
    }
}
