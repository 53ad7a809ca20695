package de.norbix.kqcommon.transfer;

import static de.norbix.kqcommon.transfer.TransferTesting.contents;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.sim.Transfer;
import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.FailureKind;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import de.norbix.kqcommon.tools.Transport;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.channels.ReadableByteChannel;
import java.nio.channels.WritableByteChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.time.Duration;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * ControllerTransfer to and from files, streams and channels against the simulated controller:
 * every form over TFTP and STFTP (plain, encrypted, large blocks), the bytes compared; what a
 * failure leaves behind (no partial file at the target's name, no temporary file); a caller's
 * stream that throws (its exception the cause, the controller told); the progress total of a
 * file's send; the limit with a file.
 */
class ControllerTransferFilesTest {
    static final String HOST = "127.0.0.1";
    static final Duration WAIT = Duration.ofSeconds(30);

    @TempDir Path served;
    @TempDir Path local;
    SimulatedController sim;

    @BeforeAll
    static void load() throws Exception {
        NativeLibrary.load();
        KQControllerTools.init();
    }

    @BeforeEach
    void start() throws Exception {
        byte[] key = SimulatedController.parseKey(Files.readString(NativeLibrary.buildDir().resolve("library.key")));
        sim = TransferTesting.start(SimulatedController.builder().directory(served).key(key)
                .idleTimeout(Duration.ofSeconds(20)));
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    enum Form { PATH, STREAM, CHANNEL }

    static Stream<Arguments> transportsFormsAndSizes() {
        List<Arguments> all = new ArrayList<>();
        Transport[] transports = {Transport.udp(), Transport.stftp(), Transport.stftp().encrypted(),
            Transport.stftp().largeBlocks(), Transport.stftp().largeBlocks().encrypted()};
        // Empty, a multiple of 512, a multiple of the large block, and past the 1 MiB buffer.
        int[] sizes = {0, 1536, 2 * 16380, 1_200_001};
        for (Transport t : transports) {
            for (Form f : Form.values()) {
                for (int size : sizes) all.add(Arguments.of(t, f, size));
            }
        }
        return all.stream();
    }

    /** The files in the local directory, by name. */
    Set<String> localFiles() throws IOException {
        try (Stream<Path> s = Files.list(local)) {
            return s.map(p -> p.getFileName().toString()).collect(Collectors.toSet());
        }
    }

    Transfer finished(String name) throws InterruptedException {
        Transfer t = sim.awaitTransfer(name, WAIT);
        assertTrue(t.awaitClosed(WAIT), t::transcript);
        return t;
    }

    @ParameterizedTest(name = "{0} {1} {2} bytes")
    @MethodSource("transportsFormsAndSizes")
    void receivesAndSendsTheFileByteForByte(Transport transport, Form form, int size) throws Exception {
        sim.largeBlocks(transport.blockSize() > 512);
        byte[] file = contents(size, size);
        Files.write(served.resolve("down.bin"), file);
        Path target = local.resolve("down.bin");
        long received;
        byte[] got;
        ControllerTransfer down = new ControllerTransfer();
        switch (form) {
            case PATH -> {
                received = down.receive(transport, HOST, "down.bin", target);
                got = Files.readAllBytes(target);
            }
            case STREAM -> {
                ByteArrayOutputStream out = new ByteArrayOutputStream();
                received = down.receive(transport, HOST, "down.bin", (OutputStream) out);
                got = out.toByteArray();
            }
            default -> {
                ByteArrayOutputStream out = new ByteArrayOutputStream();
                received = down.receive(transport, HOST, "down.bin", Channels.newChannel(out));
                got = out.toByteArray();
            }
        }
        assertEquals(size, received);
        assertArrayEquals(file, got, "the file received");

        byte[] up = contents(size, size + 1);
        Path source = local.resolve("up.bin");
        Files.write(source, up);
        ControllerTransfer upload = new ControllerTransfer();
        switch (form) {
            case PATH -> upload.send(transport, HOST, "up.bin", source);
            case STREAM -> upload.send(transport, HOST, "up.bin", (InputStream) new ByteArrayInputStream(up));
            default -> upload.send(transport, HOST, "up.bin", Channels.newChannel(new ByteArrayInputStream(up)));
        }
        finished("up.bin");
        assertArrayEquals(up, Files.readAllBytes(served.resolve("up.bin")), "the file sent");
        assertArrayEquals(up, Files.readAllBytes(source), "the source only read");
        assertEquals(form == Form.PATH ? Set.of("down.bin", "up.bin") : Set.of("up.bin"), localFiles(),
                "no temporary file left");
    }

    @Test
    void aPathReceiveIsPrivateAndReplacesTheTargetAtOnce() throws Exception {
        byte[] file = contents(5000, 1);
        Files.write(served.resolve("cfg.bin"), file);
        Path target = local.resolve("cfg.bin");
        Files.write(target, new byte[] {1, 2, 3});
        assertEquals(5000, new ControllerTransfer().receive(Transport.stftp(), HOST, "cfg.bin", target));
        assertArrayEquals(file, Files.readAllBytes(target));
        if (Files.getFileStore(target).supportsFileAttributeView("posix")) {
            assertEquals(EnumSet.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE),
                    Files.getPosixFilePermissions(target));
        }
        assertEquals(Set.of("cfg.bin"), localFiles());
    }

    @ParameterizedTest(name = "{0}, a file at the target: {1}")
    @MethodSource("failingControllers")
    void aControllerThatFailsMidFileLeavesNoPartialFile(Transport transport, boolean targetExists) throws Exception {
        Files.write(served.resolve("mid.bin"), contents(40 * 512, 2));
        sim.script("mid.bin", Script.create().errorAt(20, 2, "gone"));
        Path target = local.resolve("mid.bin");
        byte[] before = {9, 8, 7};
        if (targetExists) Files.write(target, before);
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().receive(transport, HOST, "mid.bin", target));
        assertEquals("gone", e.getMessage());
        assertEquals(FailureKind.CONTROLLER_ERROR, e.kind());
        if (targetExists) {
            assertArrayEquals(before, Files.readAllBytes(target), "the target as it was");
            assertEquals(Set.of("mid.bin"), localFiles());
        } else {
            assertFalse(Files.exists(target), "nothing at the target's name");
            assertEquals(Set.of(), localFiles(), "no temporary file left");
        }
    }

    static Stream<Arguments> failingControllers() {
        return Stream.of(Arguments.of(Transport.udp(), false), Arguments.of(Transport.stftp(), true),
                Arguments.of(Transport.stftp().encrypted(), false));
    }

    /** A stream of {@code n} bytes that throws {@code failure} once they are read. */
    static InputStream throwingAfter(int n, IOException failure) {
        return new InputStream() {
            int left = n;

            @Override
            public int read() throws IOException {
                if (left == 0) throw failure;
                left--;
                return 0x5A;
            }

            @Override
            public int read(byte[] b, int off, int len) throws IOException {
                if (left == 0) throw failure;
                int k = Math.min(len, left);
                java.util.Arrays.fill(b, off, off + k, (byte) 0x5A);
                left -= k;
                return k;
            }
        };
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("someTransports")
    void aSourceStreamThatThrowsFailsTheSendWithItsExceptionAndTellsTheController(Transport transport)
            throws Exception {
        sim.largeBlocks(transport.blockSize() > 512);
        IOException mine = new IOException("the disk went away");
        // Past the first buffer, so the failure comes in mid-file.
        KQControllerConfigWriteException e = assertThrows(KQControllerConfigWriteException.class,
                () -> new ControllerTransfer().send(transport, HOST, "thrown.bin", throwingAfter(1_100_000, mine)));
        assertEquals("the file to send could not be read to its length", e.getMessage());
        assertEquals(FailureKind.LOCAL_FILE, e.kind());
        assertSame(mine, e.getCause());
        assertEquals(Transfer.Outcome.CLIENT_ERROR, finished("thrown.bin").outcome(), "the controller told");
        assertFalse(Files.exists(served.resolve("thrown.bin")), "nothing stored");
    }

    static Stream<Transport> someTransports() {
        return Stream.of(Transport.udp(), Transport.stftp(), Transport.stftp().largeBlocks().encrypted());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("someTransports")
    void anOutputStreamThatThrowsFailsTheReceiveWithItsExceptionAndTellsTheController(Transport transport)
            throws Exception {
        sim.largeBlocks(transport.blockSize() > 512);
        Files.write(served.resolve("full.bin"), contents(1_500_000, 3));
        IOException mine = new IOException("no space left");
        ByteArrayOutputStream kept = new ByteArrayOutputStream();
        OutputStream out = new OutputStream() {
            @Override
            public void write(int b) throws IOException {
                write(new byte[] {(byte) b}, 0, 1);
            }

            @Override
            public void write(byte[] b, int off, int len) throws IOException {
                if (kept.size() >= 1 << 20) throw mine;
                kept.write(b, off, len);
            }
        };
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().receive(transport, HOST, "full.bin", out));
        assertEquals("the received file could not be stored", e.getMessage());
        assertEquals(FailureKind.LOCAL_FILE, e.kind());
        assertSame(mine, e.getCause());
        assertEquals(Transfer.Outcome.CLIENT_ERROR, finished("full.bin").outcome(), "the controller told");
        byte[] head = java.util.Arrays.copyOf(Files.readAllBytes(served.resolve("full.bin")), kept.size());
        assertArrayEquals(head, kept.toByteArray(), "the stream has what arrived");
    }

    @Test
    void aPathSendReportsTheFilesSizeAsItsTotal() throws Exception {
        byte[] file = contents(300_000, 4);
        Path source = local.resolve("p.bin");
        Files.write(source, file);
        List<long[]> heard = new ArrayList<>();
        new ControllerTransfer().onProgress((done, total) -> heard.add(new long[] {done, total}))
                .send(Transport.stftp(), HOST, "p.bin", source);
        assertFalse(heard.isEmpty());
        for (long[] h : heard) assertEquals(300_000, h[1], "the total");
        assertEquals(300_000, heard.get(heard.size() - 1)[0], "the final call");

        List<long[]> streamed = new ArrayList<>();
        new ControllerTransfer().onProgress((done, total) -> streamed.add(new long[] {done, total}))
                .send(Transport.stftp(), HOST, "s.bin", (InputStream) new ByteArrayInputStream(file));
        for (long[] h : streamed) assertEquals(-1, h[1], "a stream's total is not known");
        assertEquals(300_000, streamed.get(streamed.size() - 1)[0], "the final call");
    }

    @Test
    void theLimitStopsAPathReceiveAndLeavesNothing() throws Exception {
        Files.write(served.resolve("big.bin"), contents(100_000, 5));
        Path target = local.resolve("big.bin");
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().maxBytes(50_000).receive(Transport.stftp(), HOST, "big.bin", target));
        assertEquals(FailureKind.SIZE_LIMIT, e.kind());
        assertEquals(Set.of(), localFiles());
        // A file of exactly the limit is received.
        assertEquals(100_000,
                new ControllerTransfer().maxBytes(100_000).receive(Transport.stftp(), HOST, "big.bin", target));
    }

    @Test
    void theAsyncPathFormsRunOnTheExecutor() throws Exception {
        byte[] file = contents(70_000, 6);
        Files.write(served.resolve("a.bin"), file);
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            Path target = local.resolve("a.bin");
            assertEquals(70_000L, new ControllerTransfer()
                    .receiveAsync(Transport.stftp(), HOST, "a.bin", target, pool).get(60, TimeUnit.SECONDS));
            new ControllerTransfer().sendAsync(Transport.stftp(), HOST, "b.bin", target, pool).get(60, TimeUnit.SECONDS);
            finished("b.bin");
            assertArrayEquals(file, Files.readAllBytes(served.resolve("b.bin")));
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void nullNamesDoNothingAndNullFilesThrowFirst() throws Exception {
        Path target = local.resolve("n.bin");
        assertEquals(-1, new ControllerTransfer().receive(Transport.stftp(), null, "n.bin", target));
        assertEquals(-1, new ControllerTransfer().receive(Transport.stftp(), HOST, null, new ByteArrayOutputStream()));
        new ControllerTransfer().send(Transport.stftp(), HOST, null, (InputStream) new ByteArrayInputStream(new byte[1]));
        assertEquals(Set.of(), localFiles());
        assertThrows(NullPointerException.class,
                () -> new ControllerTransfer().receive(Transport.stftp(), HOST, "n.bin", (Path) null));
        assertThrows(NullPointerException.class,
                () -> new ControllerTransfer().send(Transport.stftp(), HOST, "n.bin", (ReadableByteChannel) null));
        assertThrows(NullPointerException.class,
                () -> new ControllerTransfer().receive(Transport.stftp(), HOST, "n.bin", (WritableByteChannel) null));
    }
}
