package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Random;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The simulated controller's STFTP side, driven by a plain Java TCP client; the cipher checked with javax.crypto. */
class SimulatedStftpTest {
    static final Duration WAIT = Duration.ofSeconds(10);

    @TempDir Path dir;
    SimulatedController sim;
    byte[] key;

    /** The build tree's library key where there is one, so the test runs under the key of the build. */
    static byte[] testKey() throws IOException {
        String build = System.getProperty("kq.build.dir");
        if (build != null && Files.isRegularFile(Path.of(build, "library.key"))) {
            return SimulatedController.parseKey(Files.readString(Path.of(build, "library.key")));
        }
        return SimulatedController.parseKey("000102030405060708090a0b0c0d0e0f");
    }

    @BeforeEach
    void start() throws IOException {
        key = testKey();
        sim = SimulatedController.builder().directory(dir).tftp(false).stftpPort(0).key(key)
                .idleTimeout(Duration.ofSeconds(2)).start();
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    static byte[] ofb(byte[] key, byte[] data) throws Exception {
        Cipher c = Cipher.getInstance("AES/OFB/NoPadding");
        c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(new byte[16]));
        return c.doFinal(data);
    }

    /** A lock-step STFTP client over one connection. */
    static final class Client implements AutoCloseable {
        final Socket socket;
        final DataInputStream in;
        final OutputStream out;

        Client(InetAddress address, int port) throws IOException {
            socket = new Socket();
            socket.connect(new InetSocketAddress(address, port), 5000);
            socket.setTcpNoDelay(true);
            socket.setSoTimeout(5000);
            in = new DataInputStream(socket.getInputStream());
            out = socket.getOutputStream();
        }

        Client(SimulatedController sim) throws IOException {
            this(sim.address(), sim.stftpPort());
        }

        void writeFrame(byte[] p) throws IOException {
            out.write(new byte[] {(byte) (p.length >> 8), (byte) p.length});
            out.write(p);
            out.flush();
        }

        /** The next frame's packet, or null when the controller closed between frames. */
        byte[] readFrame() throws IOException {
            int hi = in.read();
            if (hi < 0) return null;
            byte[] p = new byte[(hi << 8) | in.readUnsignedByte()];
            in.readFully(p);
            return p;
        }

        /** Reads a file; returns the DATA payloads as they came (still encrypted, if they were). */
        byte[] read(String name, boolean encrypted, int blockSize) throws IOException {
            int flag = encrypted ? Packets.ENCRYPTED_FLAG : 0;
            writeFrame(Packets.request(Packets.RRQ | flag, name, "octet"));
            ByteArrayOutputStream file = new ByteArrayOutputStream();
            for (int block = 1; block < 100_000; block++) {
                byte[] p = readFrame();
                assertEquals(Packets.DATA | flag, Packets.opcode(p), Packets.describe(p));
                assertEquals(block & 0xFFFF, Packets.block(p));
                file.write(p, 4, p.length - 4);
                writeFrame(Packets.ack(block));
                if (p.length - 4 < blockSize) return file.toByteArray();
            }
            throw new AssertionError("too many blocks");
        }

        /** Writes a file given as the DATA payloads to send (already encrypted, if they are to be). */
        void write(String name, byte[] payloads, boolean encrypted, int blockSize) throws IOException {
            int flag = encrypted ? Packets.ENCRYPTED_FLAG : 0;
            writeFrame(Packets.request(Packets.WRQ | flag, name, "octet"));
            assertArrayEquals(Packets.ack(0), readFrame());
            for (int block = 1, off = 0; block < 100_000; block++) {
                int n = Math.min(blockSize, payloads.length - off);
                writeFrame(Packets.data(Packets.DATA | flag, block, payloads, off, n));
                assertArrayEquals(Packets.ack(block), readFrame());
                off += n;
                if (n < blockSize) return;
            }
            throw new AssertionError("too many blocks");
        }

        /** Reads to the controller's close; the bytes that came before it. */
        byte[] drain() throws IOException {
            return in.readAllBytes();
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    @ParameterizedTest
    @CsvSource({
        "0, false, false", "512, false, false", "1024, false, false", "70000, false, false",
        "0, true, false", "600, true, false", "1024, true, false", "70000, true, false",
        "16380, false, true", "16381, false, true", "0, true, true", "16380, true, true", "16381, true, true",
        "100000, true, true",
    })
    void roundTripPlainAndEncrypted(int size, boolean encrypted, boolean large) throws Exception {
        int blockSize = large ? 16380 : 512;
        sim.largeBlocks(large);
        byte[] data = new byte[size];
        new Random(size).nextBytes(data);
        // One keystream across all payloads: the payloads together are the OFB encryption of the file.
        byte[] wire = encrypted ? ofb(key, data) : data;
        try (Client c = new Client(sim)) {
            c.write("f.bin", wire, encrypted, blockSize);
            assertEquals(0, c.drain().length);
        }
        Transfer w = sim.awaitTransfer("f.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, w.outcome(), w.transcript());
        assertArrayEquals(data, Files.readAllBytes(dir.resolve("f.bin")));
        assertArrayEquals(Packets.request(Packets.WRQ | (encrypted ? 0x8000 : 0), "f.bin", "octet"),
                w.requestBytes());
        try (Client c = new Client(sim)) {
            assertArrayEquals(wire, c.read("f.bin", encrypted, blockSize));
            assertEquals(0, c.drain().length);
        }
        Transfer r = sim.awaitTransfer("f.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, r.outcome(), r.transcript());
        assertEquals(encrypted, r.isEncrypted());
        assertEquals(blockSize, r.blockSize());
        assertArrayEquals(data, r.data());
    }

    /** 65537 DATA packets: block numbers run 1 to 65535, then 0 and 1. */
    @Test
    void blockNumbersWrap() throws Exception {
        byte[] data = new byte[65536 * 512];
        new Random(2).nextBytes(data);
        try (Client c = new Client(sim)) {
            c.write("big.bin", data, false, 512);
        }
        assertArrayEquals(data, Files.readAllBytes(dir.resolve("big.bin")));
        try (Client c = new Client(sim)) {
            assertArrayEquals(data, c.read("big.bin", false, 512));
        }
        Transfer r = sim.awaitTransfer("big.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, r.outcome(), r.toString());
    }

    /** Many clients at once, each with its own file and keystream. */
    @Test
    void servesManyClientsAtOnce() throws Exception {
        int clients = 32;
        java.util.concurrent.ExecutorService pool = java.util.concurrent.Executors.newFixedThreadPool(clients);
        try {
            List<java.util.concurrent.Future<Boolean>> results = new java.util.ArrayList<>();
            for (int i = 0; i < clients; i++) {
                final int n = i;
                results.add(pool.submit(() -> {
                    byte[] data = new byte[3000 + 517 * n];
                    new Random(n).nextBytes(data);
                    byte[] wire = ofb(key, data);
                    try (Client c = new Client(sim)) {
                        c.write("c" + n, wire, true, 512);
                        c.drain();
                    }
                    try (Client c = new Client(sim)) {
                        return java.util.Arrays.equals(wire, c.read("c" + n, true, 512));
                    }
                }));
            }
            for (java.util.concurrent.Future<Boolean> f : results) {
                assertTrue(f.get(30, java.util.concurrent.TimeUnit.SECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
        assertEquals(2 * clients, sim.awaitTransfers(2 * clients, WAIT).size());
    }

    @Test
    void servesIpv6Too() throws Exception {
        assumeTrue(sim.stftpPort6() > 0, "no IPv6 loopback");
        Files.write(dir.resolve("six.bin"), new byte[] {6, 6});
        try (Client c = new Client(sim.address6(), sim.stftpPort6())) {
            assertArrayEquals(new byte[] {6, 6}, c.read("six.bin", false, 512));
        }
    }

    @Test
    void refusesWhatItCannotServe() throws Exception {
        String[][] cases = {{"missing.bin", "1"}, {"../x.bin", "2"}};
        for (String[] k : cases) {
            try (Client c = new Client(sim)) {
                c.writeFrame(Packets.request(Packets.RRQ, k[0], "octet"));
                byte[] p = c.readFrame();
                assertEquals(Packets.ERROR, Packets.opcode(p));
                assertEquals(Integer.parseInt(k[1]), Packets.block(p));
                assertNull(c.readFrame(), "closed after the ERROR");
            }
        }
        try (SimulatedController keyless = SimulatedController.builder().directory(dir).tftp(false).stftpPort(0)
                .start(); Client c = new Client(keyless)) {
            c.writeFrame(Packets.request(Packets.RRQ | Packets.ENCRYPTED_FLAG, "x", "octet"));
            assertEquals(Packets.ERROR, Packets.opcode(c.readFrame()));
        }
    }

    @Test
    void scriptsShapeTheStream() throws Exception {
        byte[] data = new byte[700];
        new Random(1).nextBytes(data);
        Files.write(dir.resolve("s.bin"), data);
        byte[] trailing = {1, 2, 3};
        // Bytes behind the last ACK and a late close.
        sim.script("s.bin", Script.create().trailingBytes(trailing).closeDelay(Duration.ofMillis(400)));
        try (Client c = new Client(sim)) {
            assertArrayEquals(data, c.read("s.bin", false, 512));
            long t0 = System.nanoTime();
            assertArrayEquals(trailing, c.drain());
            assertTrue(System.nanoTime() - t0 >= 300_000_000L, "closed late");
        }
        // A trickle behind the last ACK, ended by the client's close.
        sim.script("s.bin", Script.create().trailingBytes(new byte[1000], Duration.ofMillis(50))
                .closeDelay(Duration.ofHours(1)));
        try (Client c = new Client(sim)) {
            assertArrayEquals(data, c.read("s.bin", false, 512));
            assertEquals(0, c.in.read());
        }
        Transfer trickled = sim.awaitTransfer("s.bin", WAIT);
        assertTrue(trickled.awaitClosed(WAIT), "the controller noticed the client's close");
        // A close in the middle of DATA 2's prefix.
        sim.script("s.bin", Script.create().on(PacketKind.DATA, 2).closeMidFrame(1));
        try (Client c = new Client(sim)) {
            c.writeFrame(Packets.request(Packets.RRQ, "s.bin", "octet"));
            c.readFrame();
            c.writeFrame(Packets.ack(1));
            assertEquals(1, c.drain().length);
        }
        // Short and oversize frames, a flagged ACK, a wrong block, as given.
        byte[][] replacements = {new byte[0], {0, 3, 0}, new byte[16385], Packets.withOpcode(Packets.ack(0), 0x8004)};
        for (byte[] r : replacements) {
            sim.script("w.bin", Script.create().on(PacketKind.ACK, 0).replace(r));
            try (Client c = new Client(sim)) {
                c.writeFrame(Packets.request(Packets.WRQ, "w.bin", "octet"));
                assertArrayEquals(r, c.readFrame());
            }
        }
        sim.script("w.bin", Script.create().on(PacketKind.ACK, 1).withBlock(7));
        try (Client c = new Client(sim)) {
            c.writeFrame(Packets.request(Packets.WRQ, "w.bin", "octet"));
            assertArrayEquals(Packets.ack(0), c.readFrame());
            c.writeFrame(Packets.data(Packets.DATA, 1, new byte[512], 0, 512));
            assertArrayEquals(Packets.ack(7), c.readFrame());
        }
        // A trickle: one byte at a time.
        sim.script("s.bin", Script.create().on(PacketKind.DATA, 1).trickle(Duration.ofMillis(20)));
        try (Client c = new Client(sim)) {
            long t0 = System.nanoTime();
            c.writeFrame(Packets.request(Packets.RRQ, "s.bin", "octet"));
            c.in.readNBytes(10);
            assertTrue(System.nanoTime() - t0 >= 9 * 20_000_000L, "trickled");
        }
    }

    @Test
    void neverReadingLeavesTheClientWaiting() throws Exception {
        sim.script(Script.create().neverRead());
        try (Client c = new Client(sim)) {
            c.socket.setSoTimeout(500);
            c.writeFrame(Packets.request(Packets.RRQ, "any", "octet"));
            try {
                c.readFrame();
                throw new AssertionError("the controller answered");
            } catch (SocketTimeoutException expected) {
                // nothing comes
            }
        }
        Transfer t = sim.awaitTransfers(1, WAIT).get(0);
        assertNull(t.request(), "the request was never read");
    }

    @Test
    void silenceRecordsTheClientsError() throws Exception {
        Files.write(dir.resolve("q.bin"), new byte[10]);
        sim.script("q.bin", Script.create().on(PacketKind.DATA, 1).silence());
        try (Client c = new Client(sim)) {
            c.socket.setSoTimeout(300);
            c.writeFrame(Packets.request(Packets.RRQ, "q.bin", "octet"));
            try {
                c.readFrame();
                throw new AssertionError("the controller answered");
            } catch (SocketTimeoutException | EOFException expected) {
                // silent
            }
            c.writeFrame(Packets.error(0));
        }
        Transfer t = sim.awaitTransfer("q.bin", WAIT);
        assertEquals(Transfer.Outcome.CLIENT_ERROR, t.outcome(), t.transcript());
        assertArrayEquals(Packets.error(0), t.received().get(1).bytes());
    }
}
