package de.norbix.kqcommon.hostile;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * STFTP against a controller that misbehaves. STFTP never resends, so duplicates and jumps end
 * the transfer with "invalid block received"; slowness is bounded by the 60 s wait for each
 * readiness and the 60 s drain; a close or a cut frame ends it with "transaction failed".
 */
class HostileStftpTest {
    static final String HOST = "127.0.0.1";
    static final String TRANSACTION_FAILED = "transaction failed, aborting\n";
    static final String INVALID_BLOCK = "invalid block received";
    static final byte[] FILE = Hostile.randomBytes(5 * 16380 + 99, 11);
    static final Duration BOUND = Duration.ofSeconds(10);
    // One readiness wait (60 s) and what connecting and the ERROR frame add.
    static final Duration WAIT_BOUND = Duration.ofSeconds(70);

    @TempDir static Path dir;
    static SimulatedController sim;

    @BeforeAll
    static void start() throws IOException {
        NativeLibrary.load();
        SimulatedController.Builder b = SimulatedController.builder().directory(dir).tftp(false)
                .idleTimeout(Duration.ofSeconds(90));
        Path key = NativeLibrary.buildDir().resolve("library.key");
        if (Files.isRegularFile(key)) b.keyFile(key);
        sim = b.start();
    }

    @AfterAll
    static void stop() {
        if (sim != null) sim.close();
    }

    @AfterEach
    void clear() {
        sim.clearScripts();
    }

    static Hostile.Outcome read(boolean large, boolean encrypted, String file) {
        sim.largeBlocks(large);
        return Hostile.call(BOUND, () -> KQControllerTools.stftpRecv(false, large, encrypted, HOST, file));
    }

    static Hostile.Outcome write(boolean large, boolean encrypted, String file, Duration bound) {
        sim.largeBlocks(large);
        return Hostile.call(bound, () -> {
            KQControllerTools.stftpSend(false, large, encrypted, HOST, file, FILE.clone());
            return null;
        });
    }

    /** Misbehaviour that ends a read and a write with one message; rules on DATA act on reads, on ACK on writes. */
    static Stream<Arguments> fatal() {
        List<Arguments> cases = new ArrayList<>();
        for (boolean large : new boolean[] {false, true}) {
            for (boolean encrypted : new boolean[] {false, true}) {
                cases.add(Arguments.of("every packet twice", large, encrypted, INVALID_BLOCK,
                        (UnaryOperator<Script>) s -> s.on(PacketKind.DATA).always().repeat()
                                .on(PacketKind.ACK).always().repeat()));
                cases.add(Arguments.of("block number jumps ahead", large, encrypted, INVALID_BLOCK,
                        (UnaryOperator<Script>) s -> s.on(PacketKind.DATA, 3).blockOffset(5)
                                .on(PacketKind.ACK, 3).blockOffset(5)));
                cases.add(Arguments.of("block number jumps back", large, encrypted, INVALID_BLOCK,
                        (UnaryOperator<Script>) s -> s.on(PacketKind.DATA, 3).blockOffset(-2)
                                .on(PacketKind.ACK, 3).blockOffset(-2)));
                cases.add(Arguments.of("close inside the prefix", large, encrypted, TRANSACTION_FAILED,
                        (UnaryOperator<Script>) s -> s.on(PacketKind.DATA, 2).closeMidFrame(1)
                                .on(PacketKind.ACK, 2).closeMidFrame(1)));
                cases.add(Arguments.of("close inside the packet", large, encrypted, TRANSACTION_FAILED,
                        (UnaryOperator<Script>) s -> s.on(PacketKind.DATA, 2).closeMidFrame(5)
                                .on(PacketKind.ACK, 2).closeMidFrame(5)));
                cases.add(Arguments.of("close before the frame", large, encrypted, TRANSACTION_FAILED,
                        (UnaryOperator<Script>) s -> s.on(PacketKind.DATA, 2).closeMidFrame(0)
                                .on(PacketKind.ACK, 2).closeMidFrame(0)));
            }
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "read: {0}, large {1}, encrypted {2}")
    @MethodSource("fatal")
    void readEnds(String name, boolean large, boolean encrypted, String message, UnaryOperator<Script> rules) {
        String file = "read " + name + large + encrypted;
        sim.script(file, rules.apply(Script.create().serve(FILE)));
        read(large, encrypted, file).assertThrew(KQControllerConfigReadException.class, message);
    }

    @ParameterizedTest(name = "write: {0}, large {1}, encrypted {2}")
    @MethodSource("fatal")
    void writeEnds(String name, boolean large, boolean encrypted, String message, UnaryOperator<Script> rules) {
        String file = "write " + name + large + encrypted;
        sim.script(file, rules.apply(Script.create()));
        write(large, encrypted, file, BOUND).assertThrew(KQControllerConfigWriteException.class, message);
    }

    // Each unit: a lead byte without its continuation, a byte never valid, a plain character.
    static final byte[] INVALID_UNIT = {(byte) 0xC3, 0x28, (byte) 0xFF, 'A'};

    /** ERROR texts filling the whole reply buffer (4 + block size) with no 0 byte. */
    static Stream<Arguments> errorTexts() {
        List<Arguments> cases = new ArrayList<>();
        for (int blockSize : new int[] {512, 16380}) {
            cases.add(Arguments.of("longest ASCII", blockSize,
                    Hostile.repeated("E".getBytes(StandardCharsets.US_ASCII), blockSize), "E".repeat(blockSize)));
            cases.add(Arguments.of("longest invalid UTF-8", blockSize, Hostile.repeated(INVALID_UNIT, blockSize),
                    "?(?A".repeat(blockSize / 4)));
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "read, ERROR text {0}, block size {1}")
    @MethodSource("errorTexts")
    void readRaisesErrorText(String name, int blockSize, byte[] text, String message) {
        String file = "read error " + name + blockSize;
        sim.script(file, Script.create().serve(FILE).on(PacketKind.DATA, 2).sendError(0, text, false));
        read(blockSize > 512, false, file).assertThrew(KQControllerConfigReadException.class, message);
    }

    @ParameterizedTest(name = "write, ERROR text {0}, block size {1}")
    @MethodSource("errorTexts")
    void writeRaisesErrorText(String name, int blockSize, byte[] text, String message) {
        String file = "write error " + name + blockSize;
        sim.script(file, Script.create().on(PacketKind.ACK, 2).sendError(0, text, false));
        write(blockSize > 512, false, file, BOUND).assertThrew(KQControllerConfigWriteException.class, message);
    }

    /** An ERROR text one byte longer than the reply buffer: the frame is refused whole. */
    @Test
    void errorTextPastTheBufferFailsTheTransaction() {
        String file = "error past the buffer";
        byte[] text = Hostile.repeated("E".getBytes(StandardCharsets.US_ASCII), 513);
        sim.script(file, Script.create().serve(FILE).on(PacketKind.DATA, 1).sendError(0, text, false));
        read(false, false, file).assertThrew(KQControllerConfigReadException.class, TRANSACTION_FAILED);
    }

    /**
     * The slow controllers, side by side so that the suite waits one minute, not three: one
     * that trickles a frame one byte per second (each wait is short, so the file arrives), one
     * that accepts the connection and never reads or writes (the wait for the answer ends it after
     * 60 s), and one that never closes after the last ACK (the drain gives up after 60 s and the
     * file, complete, is returned).
     */
    @Test
    void slowControllersAreBounded() throws Exception {
        byte[] small = Hostile.randomBytes(3, 12);
        sim.largeBlocks(false);
        sim.script("trickle", Script.create().serve(small).on(PacketKind.DATA, 1).trickle(Duration.ofSeconds(1)));
        sim.script("never closes", Script.create().serve(FILE).closeDelay(Duration.ofSeconds(85)));
        sim.clearTransfers();
        ExecutorService pool = Executors.newFixedThreadPool(3);
        try {
            Future<Hostile.Outcome> trickle = pool.submit(() -> Hostile.call(Duration.ofSeconds(20),
                    () -> KQControllerTools.stftpRecv(false, false, true, HOST, "trickle")));
            Future<Hostile.Outcome> neverCloses = pool.submit(() -> Hostile.call(WAIT_BOUND,
                    () -> KQControllerTools.stftpRecv(false, false, false, HOST, "never closes")));
            // Only the controller's default script acts before the request is read: give it
            // to the third connection alone, once the other two are under way.
            sim.awaitStarted(t -> t.request() != null, 2, Duration.ofSeconds(10));
            sim.script(Script.create().neverRead());
            Future<Hostile.Outcome> neverReads = pool.submit(() -> Hostile.call(WAIT_BOUND,
                    () -> KQControllerTools.stftpRecv(false, false, false, HOST, "never read")));

            Hostile.Outcome t = trickle.get();
            t.assertSucceeded();
            assertArrayEquals(small, t.result());
            // 7 bytes of frame, one a second: the call waited for them rather than giving up.
            assertTrue(t.took().compareTo(Duration.ofSeconds(5)) >= 0, "took " + t.took());

            Hostile.Outcome r = neverReads.get();
            r.assertThrew(KQControllerConfigReadException.class, TRANSACTION_FAILED);
            assertTrue(r.took().compareTo(Duration.ofSeconds(59)) >= 0, "took " + r.took());

            Hostile.Outcome c = neverCloses.get();
            c.assertSucceeded();
            assertArrayEquals(FILE, c.result());
            assertTrue(c.took().compareTo(Duration.ofSeconds(59)) >= 0, "took " + c.took());
        } finally {
            pool.shutdownNow();
        }
    }
}
