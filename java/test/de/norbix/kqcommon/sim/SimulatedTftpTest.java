package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.SocketTimeoutException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The simulated controller's TFTP side, driven by a plain Java UDP client and by Debian's tftp client. */
class SimulatedTftpTest {
    static final InetAddress LOOPBACK = InetAddress.getLoopbackAddress();
    static final Duration WAIT = Duration.ofSeconds(10);

    @TempDir Path dir;
    SimulatedController sim;

    @BeforeEach
    void start() throws IOException {
        sim = SimulatedController.builder().directory(dir).tftpPort(0).stftp(false)
                .linger(Duration.ofMillis(200)).start();
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    static byte[] randomBytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** A minimal lock-step RFC 1350 client; it records the transfer port the controller answered from. */
    static final class Client implements AutoCloseable {
        final DatagramSocket socket;
        InetSocketAddress server;
        InetSocketAddress transferPort;

        Client(int port) throws IOException {
            socket = new DatagramSocket(new InetSocketAddress(LOOPBACK, 0));
            socket.setSoTimeout(5000);
            server = new InetSocketAddress(LOOPBACK, port);
        }

        void send(byte[] p, InetSocketAddress to) throws IOException {
            socket.send(new DatagramPacket(p, p.length, to));
        }

        DatagramPacket receive() throws IOException {
            DatagramPacket d = new DatagramPacket(new byte[70000], 70000);
            socket.receive(d);
            return d;
        }

        static byte[] bytes(DatagramPacket d) {
            return Arrays.copyOfRange(d.getData(), d.getOffset(), d.getOffset() + d.getLength());
        }

        byte[] read(String name) throws IOException {
            send(Packets.request(Packets.RRQ, name, "octet"), server);
            ByteArrayOutputStream file = new ByteArrayOutputStream();
            for (int block = 1; block < 100_000; block++) {
                DatagramPacket d = receive();
                byte[] p = bytes(d);
                if (transferPort == null) transferPort = (InetSocketAddress) d.getSocketAddress();
                assertEquals(transferPort, d.getSocketAddress());
                assertEquals(Packets.DATA, Packets.opcode(p), Packets.describe(p));
                assertEquals(block & 0xFFFF, Packets.block(p));
                file.write(p, 4, p.length - 4);
                send(Packets.ack(block), transferPort);
                if (p.length < 516) return file.toByteArray();
            }
            throw new AssertionError("too many blocks");
        }

        void write(String name, byte[] data) throws IOException {
            send(Packets.request(Packets.WRQ, name, "octet"), server);
            expectAck(0);
            for (int block = 1, off = 0; block < 100_000; block++) {
                int n = Math.min(512, data.length - off);
                send(Packets.data(Packets.DATA, block, data, off, n), transferPort);
                expectAck(block);
                off += n;
                if (n < 512) return;
            }
            throw new AssertionError("too many blocks");
        }

        /** Receives {@code packet} from {@code from} (from anywhere when null); where it came from. */
        InetSocketAddress expect(byte[] packet, InetSocketAddress from) throws IOException {
            DatagramPacket d = receive();
            byte[] p = bytes(d);
            assertArrayEquals(packet, p, Packets.describe(p));
            if (from != null) assertEquals(from, d.getSocketAddress());
            return (InetSocketAddress) d.getSocketAddress();
        }

        private void expectAck(int block) throws IOException {
            DatagramPacket d = receive();
            if (transferPort == null) transferPort = (InetSocketAddress) d.getSocketAddress();
            assertEquals(transferPort, d.getSocketAddress());
            byte[] p = bytes(d);
            assertArrayEquals(Packets.ack(block), p, Packets.describe(p));
        }

        @Override
        public void close() {
            socket.close();
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 511, 512, 513, 1024, 70_000})
    void roundTripByTheRfc(int size) throws Exception {
        byte[] data = randomBytes(size, size);
        try (Client c = new Client(sim.tftpPort())) {
            c.write("up.bin", data);
            assertNotEquals(sim.tftpPort(), c.transferPort.getPort(), "a new transfer port");
        }
        Transfer w = sim.awaitTransfer("up.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, w.outcome(), w.transcript());
        assertArrayEquals(data, Files.readAllBytes(dir.resolve("up.bin")));
        assertArrayEquals(Packets.request(Packets.WRQ, "up.bin", "octet"), w.requestBytes());
        try (Client c = new Client(sim.tftpPort())) {
            assertArrayEquals(data, c.read("up.bin"));
        }
        Transfer r = sim.awaitTransfer("up.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, r.outcome(), r.transcript());
        assertEquals(size / 512 + 1, r.sent().size(), r.transcript());
    }

    /** 65537 DATA packets each way: block numbers run 1 to 65535, then 0 and 1, as in a file past 32 MiB. */
    @Test
    void blockNumbersWrap() throws Exception {
        byte[] data = randomBytes(65536 * 512, 2);
        try (Client c = new Client(sim.tftpPort())) {
            c.write("big.bin", data);
        }
        sim.awaitTransfer("big.bin", WAIT);
        assertArrayEquals(data, Files.readAllBytes(dir.resolve("big.bin")));
        try (Client c = new Client(sim.tftpPort())) {
            assertArrayEquals(data, c.read("big.bin"));
        }
        Transfer r = sim.awaitTransfer("big.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, r.outcome(), r.toString());
    }

    @Test
    void missingFilesAndEscapesAreRefused() throws Exception {
        Files.write(dir.getParent().resolve("outside.bin"), new byte[] {1});
        String[][] cases = {{"missing.bin", "1"}, {"../outside.bin", "2"}, {"/etc/passwd", "2"}};
        for (String[] c : cases) {
            try (Client client = new Client(sim.tftpPort())) {
                client.send(Packets.request(Packets.RRQ, c[0], "octet"), client.server);
                byte[] p = Client.bytes(client.receive());
                assertEquals(Packets.ERROR, Packets.opcode(p), c[0]);
                assertEquals(Integer.parseInt(c[1]), Packets.block(p), c[0]);
            }
        }
    }

    @Test
    void aStrangerGetsError5AndTheTransferGoesOn() throws Exception {
        byte[] data = randomBytes(1500, 7);
        Files.write(dir.resolve("f.bin"), data);
        try (Client c = new Client(sim.tftpPort());
                DatagramSocket stranger = new DatagramSocket(new InetSocketAddress(LOOPBACK, 0))) {
            stranger.setSoTimeout(5000);
            c.send(Packets.request(Packets.RRQ, "f.bin", "octet"), c.server);
            DatagramPacket first = c.receive();
            InetSocketAddress tid = (InetSocketAddress) first.getSocketAddress();
            byte[] ack = Packets.ack(1);
            stranger.send(new DatagramPacket(ack, ack.length, tid));
            DatagramPacket answer = new DatagramPacket(new byte[600], 600);
            stranger.receive(answer);
            assertArrayEquals(Packets.error(Packets.UNKNOWN_TRANSFER_ID), Client.bytes(answer));
            // The client itself still gets its file.
            ByteArrayOutputStream got = new ByteArrayOutputStream();
            byte[] p = Client.bytes(first);
            for (int block = 1; ; block++) {
                got.write(p, 4, p.length - 4);
                c.send(Packets.ack(block), tid);
                if (p.length < 516) break;
                p = Client.bytes(c.receive());
            }
            assertArrayEquals(data, got.toByteArray());
        }
        Transfer t = sim.awaitTransfer("f.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
    }

    /**
     * A request from the port of a running transfer: a repeat of its request while it waits for
     * the client is dropped; the same request once the last DATA is out, or another request at
     * any time, is a new transfer at once (the client is done and its system gave the port out
     * again before the final ACK was taken), not a repeat that waits for a resend.
     */
    @Test
    void aRequestFromARunningTransfersPortMayStartANewOne() throws Exception {
        byte[] data = randomBytes(600, 3);
        Files.write(dir.resolve("f.bin"), data);
        byte[] rrq = Packets.request(Packets.RRQ, "f.bin", "octet");
        try (Client c = new Client(sim.tftpPort())) {
            c.socket.setSoTimeout(500);
            c.send(rrq, c.server);
            InetSocketAddress first = c.expect(Packets.data(Packets.DATA, 1, data, 0, 512), null);
            c.send(rrq, c.server);
            c.send(Packets.ack(1), first);
            c.expect(Packets.data(Packets.DATA, 2, data, 512, 88), first);
            c.send(rrq, c.server);
            InetSocketAddress second = c.expect(Packets.data(Packets.DATA, 1, data, 0, 512), null);
            assertNotEquals(first, second);
            c.send(Packets.ack(2), first);
            c.send(Packets.request(Packets.WRQ, "g.bin", "octet"), c.server);
            InetSocketAddress third = c.expect(Packets.ack(0), null);
            assertNotEquals(second, third);
            c.send(Packets.ack(1), second);
            c.expect(Packets.data(Packets.DATA, 2, data, 512, 88), second);
            c.send(Packets.ack(2), second);
            c.send(Packets.data(Packets.DATA, 1, data, 0, 3), third);
            c.expect(Packets.ack(1), third);
        }
        List<Transfer> all = sim.awaitTransfers(3, WAIT);
        assertEquals(3, all.size(), "the repeat made no transfer");
        for (Transfer t : all) assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
        assertArrayEquals(Arrays.copyOf(data, 3), Files.readAllBytes(dir.resolve("g.bin")));
    }

    @Test
    void scriptsDropRepeatAndSendFromStrangers() throws Exception {
        byte[] data = randomBytes(2000, 3);
        Files.write(dir.resolve("s.bin"), data);
        sim.script("s.bin", Script.create()
                .on(PacketKind.DATA, 2).drop()
                .on(PacketKind.DATA, 3).repeat()
                .on(PacketKind.DATA, 4).inject(Script.Stranger.ADDRESS, Packets.data(4, new byte[] {9})));
        try (Client c = new Client(sim.tftpPort())) {
            c.send(Packets.request(Packets.RRQ, "s.bin", "octet"), c.server);
            List<DatagramPacket> got = new java.util.ArrayList<>();
            long start = System.nanoTime();
            int block = 0;
            while (block < 4 && System.nanoTime() - start < TimeUnit.SECONDS.toNanos(10)) {
                DatagramPacket d = c.receive();
                got.add(d);
                byte[] p = Client.bytes(d);
                if (Packets.opcode(p) == Packets.DATA && d.getAddress().equals(LOOPBACK)) {
                    if (Packets.block(p) == block + 1) block++;
                    c.send(Packets.ack(Packets.block(p)), (InetSocketAddress) d.getSocketAddress());
                }
            }
            assertEquals(4, block);
            // DATA 3 twice, and the stranger's DATA 4 from 127.0.0.2 before the real one.
            long threes = got.stream().filter(d -> Packets.block(Client.bytes(d)) == 3).count();
            assertEquals(2, threes);
            DatagramPacket fromStranger = got.stream()
                    .filter(d -> !d.getAddress().equals(LOOPBACK)).findFirst().orElseThrow();
            assertEquals(InetAddress.getByName("127.0.0.2"), fromStranger.getAddress());
        }
        Transfer t = sim.awaitTransfer("s.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
        // DATA 2 went out once only after the retransmission time-out.
        List<Packet> twos = t.packets(p -> p.isSent() && p.via() == Packet.Via.TRANSFER && p.is(PacketKind.DATA, 2));
        assertEquals(1, twos.size(), t.transcript());
    }

    /** Every ACK doubled against a client that resends DATA on every repeated ACK: the storm stays bounded. */
    @Test
    void duplicateAcksDoNotMultiply() throws Exception {
        sim.script("storm.bin", Script.create().on(PacketKind.ACK).always().repeat());
        byte[] data = randomBytes(30 * 512 + 5, 5);
        int blocks = 31;
        try (Client c = new Client(sim.tftpPort())) {
            c.send(Packets.request(Packets.WRQ, "storm.bin", "octet"), c.server);
            int awaited = 0;
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
            while (awaited <= blocks && System.nanoTime() < deadline) {
                DatagramPacket d = c.receive();
                c.transferPort = (InetSocketAddress) d.getSocketAddress();
                int block = Packets.block(Client.bytes(d));
                if (block == awaited) {
                    awaited++;
                } else if (block != awaited - 1) {
                    continue;
                }
                if (awaited > blocks) break;
                int off = (awaited - 1) * 512;
                int n = Math.min(512, data.length - off);
                c.send(Packets.data(Packets.DATA, awaited, data, off, n), c.transferPort);
            }
            assertEquals(blocks + 1, awaited);
        }
        Transfer t = sim.awaitTransfer("storm.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
        assertArrayEquals(data, Files.readAllBytes(dir.resolve("storm.bin")));
        int acks = t.packets(p -> p.isSent() && p.kind() == PacketKind.ACK).size();
        assertTrue(acks <= 4 * (blocks + 1), acks + " ACKs:\n" + t.transcript());
    }

    @Test
    void scriptedErrorsAndShortDatagramsGoOutAsGiven() throws Exception {
        byte[] badText = {(byte) 0xC3, 0x28, (byte) 0xFF, 'x'};
        byte[][] replacements = {new byte[0], {0}, {0, 3, 0}, Packets.error(0, badText, false), new byte[600]};
        Files.write(dir.resolve("e.bin"), new byte[10]);
        for (byte[] r : replacements) {
            sim.script("e.bin", Script.create().on(PacketKind.DATA, 1).replace(r));
            try (Client c = new Client(sim.tftpPort())) {
                c.send(Packets.request(Packets.RRQ, "e.bin", "octet"), c.server);
                assertArrayEquals(r, Client.bytes(c.receive()));
            }
        }
    }

    @Test
    void neverAnsweringRecordsWhatArrives() throws Exception {
        sim.script("quiet.bin", Script.create().neverAnswer());
        Files.write(dir.resolve("quiet.bin"), new byte[10]);
        byte[] rrq = Packets.request(Packets.RRQ, "quiet.bin", "octet");
        try (Client c = new Client(sim.tftpPort())) {
            c.socket.setSoTimeout(500);
            c.send(rrq, c.server);
            try {
                c.receive();
                throw new AssertionError("the controller answered");
            } catch (SocketTimeoutException expected) {
                // silent
            }
            c.send(rrq, c.server);
            c.send(Packets.error(0), c.server);
        }
        Transfer t = sim.awaitTransfer("quiet.bin", WAIT);
        assertEquals(Transfer.Outcome.CLIENT_ERROR, t.outcome(), t.transcript());
        assertEquals(0, t.sent().size(), t.transcript());
        assertEquals(3, t.received().size(), t.transcript());
    }

    /** Debian's tftp client, which nobody here wrote, against the simulated controller. */
    @ParameterizedTest
    @ValueSource(ints = {0, 512, 100_000})
    void debiansTftpClientGetsAndPuts(int size) throws Exception {
        Path tftp = Path.of("/usr/bin/tftp");
        assumeTrue(Files.isExecutable(tftp), "no /usr/bin/tftp");
        byte[] data = randomBytes(size, 11);
        Files.write(dir.resolve("served.bin"), data);
        Path local = Files.createTempDirectory("kqsim-client");
        try {
            runClient(tftp, "get served.bin " + local.resolve("got.bin"));
            assertArrayEquals(data, Files.readAllBytes(local.resolve("got.bin")));
            runClient(tftp, "put " + local.resolve("got.bin") + " stored.bin");
            Transfer t = sim.awaitTransfer("stored.bin", WAIT);
            assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
            assertArrayEquals(data, Files.readAllBytes(dir.resolve("stored.bin")));
        } finally {
            for (String f : new String[] {"got.bin"}) Files.deleteIfExists(local.resolve(f));
            Files.delete(local);
        }
    }

    private void runClient(Path tftp, String command) throws Exception {
        List<String> cmd = new java.util.ArrayList<>(List.of(tftp.toString(), "-m", "binary",
                LOOPBACK.getHostAddress(), Integer.toString(sim.tftpPort()), "-c"));
        cmd.addAll(Arrays.asList(command.split(" ")));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS), "tftp did not finish");
        String out = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), out);
        assertTrue(out.isBlank(), out);
    }
}
