package de.norbix.kqcommon.transfer;

import static de.norbix.kqcommon.transfer.TransferTesting.contents;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.Packet;
import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Packets;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.sim.Transfer;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * tftpSend and tftpRecv through the VM against the simulated controller on 127.0.0.1:69 (the
 * suite runs in a private network namespace): the packets on the wire, the transfer address,
 * retransmissions, strangers, and every way a transfer fails.
 */
class TftpTransferTest {
    static final String HOST = "127.0.0.1";
    static final Duration WAIT = Duration.ofSeconds(20);
    static final String TRANSACTION_FAILED = "transaction failed, aborting\n";
    static final String EBADOP_FAILED = "transaction failed with \"EBADOP\", aborting\n";
    static final int BLOCK = 512;

    @TempDir Path dir;
    SimulatedController sim;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @BeforeEach
    void start() throws Exception {
        // A short retransmission time-out keeps the tests that wait for one quick.
        sim = TransferTesting.start(SimulatedController.builder().directory(dir).stftp(false)
                .retransmitTimeout(Duration.ofMillis(300)).linger(Duration.ofMillis(200)));
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    Transfer transferOf(String name) throws InterruptedException {
        return sim.awaitTransfer(name, WAIT);
    }

    /**
     * The transfers the controller saw before a probe (a read of an empty file) came through: a
     * request sent before the probe's would have reached port 69 first.
     */
    List<Transfer> transfersBeforeAProbe() throws Exception {
        Files.write(dir.resolve("probe.bin"), new byte[0]);
        assertArrayEquals(new byte[0], KQControllerTools.tftpRecv(HOST, "probe.bin"));
        transferOf("probe.bin");
        return sim.transfers().stream().filter(t -> !"probe.bin".equals(t.fileName())).toList();
    }

    static List<Packet> fromLibrary(Transfer t, Packet.Via via) {
        return t.packets(p -> p.isReceived() && p.via() == via);
    }

    static long count(Transfer t, PacketKind kind, int block) {
        return t.packets(p -> p.isReceived() && p.via() == Packet.Via.TRANSFER && p.is(kind, block)).size();
    }

    static byte[] request(int opcode, byte[] name) {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        b.write(0);
        b.write(opcode);
        b.writeBytes(name);
        b.write(0);
        b.writeBytes("octet".getBytes(StandardCharsets.US_ASCII));
        b.write(0);
        return b.toByteArray();
    }

    // ---- Sizes, packets and the transfer address ----

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 511, 512, 513, 1024, 3 * 1024 * 1024 + 100})
    void readsTheFileAcknowledgingEveryBlockOnceAtTheTransferPort(int size) throws Exception {
        byte[] file = contents(size, size);
        Files.write(dir.resolve("cfg.bin"), file);
        byte[] got = KQControllerTools.tftpRecv(HOST, "cfg.bin");
        assertArrayEquals(file, got);
        Transfer t = transferOf("cfg.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::transcript);
        List<Packet> atListener = fromLibrary(t, Packet.Via.LISTENER);
        assertEquals(1, atListener.size(), t::transcript);
        assertArrayEquals(request(1, "cfg.bin".getBytes(StandardCharsets.US_ASCII)), atListener.get(0).bytes());
        // Everything after the request went to the port the controller answered from.
        List<Packet> acks = fromLibrary(t, Packet.Via.TRANSFER);
        int blocks = size / BLOCK + 1;
        assertEquals(blocks, acks.size(), t::transcript);
        for (int i = 0; i < blocks; i++) assertArrayEquals(Packets.ack(i + 1), acks.get(i).bytes());
        assertTrue(sim.strays().isEmpty(), () -> sim.strays().toString());
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 511, 512, 513, 1024, 3 * 1024 * 1024 + 100})
    void writesEveryBlockOnceEndingWithAShortOne(int size) throws Exception {
        byte[] file = contents(size, size + 1);
        KQControllerTools.tftpSend(HOST, "up.bin", file);
        Transfer t = transferOf("up.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::transcript);
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("up.bin")));
        List<Packet> atListener = fromLibrary(t, Packet.Via.LISTENER);
        assertEquals(1, atListener.size(), t::transcript);
        assertArrayEquals(request(2, "up.bin".getBytes(StandardCharsets.US_ASCII)), atListener.get(0).bytes());
        List<Packet> data = fromLibrary(t, Packet.Via.TRANSFER);
        int blocks = size / BLOCK + 1;
        assertEquals(blocks, data.size(), t::transcript);
        for (int i = 0; i < blocks; i++) {
            int n = Math.min(BLOCK, size - i * BLOCK);
            assertArrayEquals(Packets.data(Packets.DATA, i + 1, file, i * BLOCK, n), data.get(i).bytes(), "block " + (i + 1));
        }
    }

    @Test
    void aFileNameGoesOutAsTheModifiedUtf8OfTheString() throws Exception {
        // U+0000 is C0 80 in modified UTF-8; an ordinary non-ASCII letter is its UTF-8.
        String name = "gr\u00fc\u00dfe\u0000.cfg";
        byte[] wire = {'g', 'r', (byte) 0xC3, (byte) 0xBC, (byte) 0xC3, (byte) 0x9F, 'e', (byte) 0xC0, (byte) 0x80,
            '.', 'c', 'f', 'g'};
        byte[] file = contents(700, 3);
        sim.script(Script.create().serve(file));
        assertArrayEquals(file, KQControllerTools.tftpRecv(HOST, name));
        Transfer t = sim.awaitTransfers(1, WAIT).get(0);
        assertArrayEquals(request(1, wire), fromLibrary(t, Packet.Via.LISTENER).get(0).bytes(), t::transcript);
    }

    @Test
    void aFileNameTooLongForThePacketIsRefusedBeforeAnythingIsSent() throws Exception {
        String longest = "n".repeat(507);
        sim.script(Script.create().serve(new byte[0]));
        assertArrayEquals(new byte[0], KQControllerTools.tftpRecv(HOST, longest));
        String tooLong = "n".repeat(508);
        assertThrows(KQControllerConfigReadException.class, () -> KQControllerTools.tftpRecv(HOST, tooLong));
        assertThrows(KQControllerConfigWriteException.class, () -> KQControllerTools.tftpSend(HOST, tooLong, new byte[1]));
        // Two bytes in modified UTF-8 each: 254 fit, 255 do not.
        assertThrows(KQControllerConfigReadException.class, () -> KQControllerTools.tftpRecv(HOST, "\u00e4".repeat(254) + "n"));
        List<Transfer> seen = transfersBeforeAProbe();
        assertEquals(1, seen.size(), seen::toString);
        assertTrue(sim.strays().isEmpty(), () -> sim.strays().toString());
    }

    @Test
    void transfersOnSeveralThreadsAtOnceKeepToThemselves() throws Exception {
        int threads = 8;
        byte[][] files = new byte[threads][];
        for (int i = 0; i < threads; i++) {
            files[i] = contents(40 * BLOCK + i * 37, 100 + i);
            if (i % 2 == 0) Files.write(dir.resolve("par-" + i), files[i]);
        }
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<byte[]>> results = new ArrayList<>();
            for (int i = 0; i < threads; i++) {
                final int n = i;
                results.add(pool.submit(() -> {
                    if (n % 2 == 0) return KQControllerTools.tftpRecv(HOST, "par-" + n);
                    KQControllerTools.tftpSend(HOST, "par-" + n, files[n]);
                    return null;
                }));
            }
            for (int i = 0; i < threads; i++) {
                byte[] got = results.get(i).get(60, TimeUnit.SECONDS);
                if (i % 2 == 0) {
                    assertArrayEquals(files[i], got, "read " + i);
                } else {
                    transferOf("par-" + i);
                    assertArrayEquals(files[i], Files.readAllBytes(dir.resolve("par-" + i)), "write " + i);
                }
            }
        } finally {
            pool.shutdownNow();
        }
        assertTrue(sim.strays().isEmpty(), () -> sim.strays().toString());
    }

    // ---- Strangers ----

    @Test
    void aReadAnswersStrangersWithError5AndCompletes() throws Exception {
        byte[] file = contents(2000, 4);
        Files.write(dir.resolve("cfg.bin"), file);
        byte[] junk = contents(BLOCK, 99);
        // Before the transfer address is known, only the controller's address may teach it;
        // afterwards only the learnt port counts.
        sim.script("cfg.bin", Script.create()
                .on(PacketKind.DATA, 1).inject(Script.Stranger.ADDRESS, Packets.data(1, junk))
                .on(PacketKind.DATA, 2).inject(Script.Stranger.PORT, Packets.data(2, junk))
                .on(PacketKind.DATA, 3).inject(Script.Stranger.ADDRESS, Packets.data(3, junk)));
        assertArrayEquals(file, KQControllerTools.tftpRecv(HOST, "cfg.bin"));
        Transfer t = transferOf("cfg.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::transcript);
        List<Packet> toStrangers = fromLibrary(t, Packet.Via.STRANGER);
        assertEquals(3, toStrangers.size(), t::transcript);
        for (Packet p : toStrangers) assertArrayEquals(Packets.error(5), p.bytes(), t::transcript);
        assertEquals(4, fromLibrary(t, Packet.Via.TRANSFER).size(), t::transcript);
    }

    @Test
    void aWriteAnswersStrangersWithError5AndCompletes() throws Exception {
        byte[] file = contents(1500, 5);
        sim.script("up.bin", Script.create()
                .on(PacketKind.ACK, 0).inject(Script.Stranger.ADDRESS, Packets.ack(0))
                .on(PacketKind.ACK, 1).inject(Script.Stranger.PORT, Packets.ack(1))
                .on(PacketKind.ACK, 2).inject(Script.Stranger.PORT, Packets.ack(3)));
        KQControllerTools.tftpSend(HOST, "up.bin", file);
        Transfer t = transferOf("up.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::transcript);
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("up.bin")));
        List<Packet> toStrangers = fromLibrary(t, Packet.Via.STRANGER);
        assertEquals(3, toStrangers.size(), t::transcript);
        for (Packet p : toStrangers) assertArrayEquals(Packets.error(5), p.bytes(), t::transcript);
        for (int block = 1; block <= 3; block++) assertEquals(1, count(t, PacketKind.DATA, block), t::transcript);
    }

    // ---- Repeated and wrong block numbers ----

    @Test
    void aRepeatedAckSendsTheCurrentBlockAgainAnyOtherWrongNumberWaits() throws Exception {
        byte[] file = contents(5 * BLOCK + 10, 6);
        sim.script("repeat.bin", Script.create().on(PacketKind.ACK, 2).repeat());
        KQControllerTools.tftpSend(HOST, "repeat.bin", file);
        Transfer repeated = transferOf("repeat.bin");
        assertEquals(Transfer.Outcome.COMPLETED, repeated.outcome(), repeated::transcript);
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("repeat.bin")));
        assertEquals(2, count(repeated, PacketKind.DATA, 3), repeated::transcript);
        assertEquals(1, count(repeated, PacketKind.DATA, 4), repeated::transcript);

        // ACK 2 arrives as ACK 9: nothing is sent until the controller's own resend of ACK 2.
        sim.script("wrong.bin", Script.create().on(PacketKind.ACK, 2).withBlock(9));
        KQControllerTools.tftpSend(HOST, "wrong.bin", file);
        Transfer wrong = transferOf("wrong.bin");
        assertEquals(Transfer.Outcome.COMPLETED, wrong.outcome(), wrong::transcript);
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("wrong.bin")));
        for (int block = 1; block <= 6; block++) assertEquals(1, count(wrong, PacketKind.DATA, block), wrong::transcript);
    }

    @Test
    void aRepeatedBlockSendsTheLastAckAgainAnyOtherWrongNumberWaits() throws Exception {
        byte[] file = contents(5 * BLOCK + 10, 7);
        sim.script("repeat.bin", Script.create().serve(file).on(PacketKind.DATA, 2).repeat());
        assertArrayEquals(file, KQControllerTools.tftpRecv(HOST, "repeat.bin"));
        Transfer repeated = transferOf("repeat.bin");
        assertEquals(2, count(repeated, PacketKind.ACK, 2), repeated::transcript);
        assertEquals(1, count(repeated, PacketKind.ACK, 3), repeated::transcript);

        sim.script("wrong.bin", Script.create().serve(file).on(PacketKind.DATA, 2).withBlock(9));
        assertArrayEquals(file, KQControllerTools.tftpRecv(HOST, "wrong.bin"));
        Transfer wrong = transferOf("wrong.bin");
        for (int block = 1; block <= 6; block++) assertEquals(1, count(wrong, PacketKind.ACK, block), wrong::transcript);
    }

    // ---- Failures ----

    /** One way a controller ends a transfer, in a read or a write; null message: "no DATA/ack received". */
    record Failure(String name, boolean read, Function<Script, Script> script, String message, Packet.Via errorZeroTo) {
        @Override
        public String toString() {
            return (read ? "read: " : "write: ") + name;
        }
    }

    static final byte[] OVERSIZE = Arrays.copyOf(Packets.data(1, new byte[BLOCK]), 4 + BLOCK + 1);

    static Stream<Arguments> failures() {
        byte[] invalid = {'b', (byte) 0xFF, 'a', (byte) 0xC3, 'd'};
        byte[] full = "x".repeat(BLOCK).getBytes(StandardCharsets.US_ASCII);
        Failure[] cases = {
            new Failure("refused", true, s -> s.refuse(1, "File not found"), "File not found", null),
            new Failure("error later", false, s -> s.on(PacketKind.ACK, 1).sendError(3),
                    "Disk full or allocation exceeded", null),
            new Failure("error text of invalid UTF-8", true, s -> s.refuse(0, invalid, false), "b?a?d", null),
            new Failure("error text filling the packet", false, s -> s.on(PacketKind.ACK, 0).sendError(2, full, false),
                    "x".repeat(BLOCK), null),
            new Failure("opcode ACK for DATA", true, s -> s.on(PacketKind.DATA, 1).withOpcode(4), null, null),
            new Failure("opcode 7 later", true, s -> s.on(PacketKind.DATA, 2).withOpcode(7), null, null),
            new Failure("opcode DATA for ACK", false, s -> s.on(PacketKind.ACK, 0).withOpcode(3), null, null),
            new Failure("opcode RRQ later", false, s -> s.on(PacketKind.ACK, 1).withOpcode(1), null, null),
            new Failure("empty datagram", true, s -> s.on(PacketKind.DATA, 1).replace(new byte[0]), EBADOP_FAILED,
                    Packet.Via.LISTENER),
            new Failure("3 bytes later", true, s -> s.on(PacketKind.DATA, 2).replace(new byte[] {0, 3, 0}),
                    EBADOP_FAILED, Packet.Via.TRANSFER),
            new Failure("1 byte", false, s -> s.on(PacketKind.ACK, 0).replace(new byte[] {0}), EBADOP_FAILED,
                    Packet.Via.LISTENER),
            new Failure("3 bytes later", false, s -> s.on(PacketKind.ACK, 1).replace(new byte[] {0, 4, 0}),
                    EBADOP_FAILED, Packet.Via.TRANSFER),
            new Failure("oversize datagram", true, s -> s.on(PacketKind.DATA, 1).replace(OVERSIZE), TRANSACTION_FAILED,
                    Packet.Via.LISTENER),
            new Failure("oversize datagram later", false, s -> s.on(PacketKind.ACK, 1).replace(OVERSIZE),
                    TRANSACTION_FAILED, Packet.Via.TRANSFER),
        };
        return Arrays.stream(cases).map(Arguments::of);
    }

    @ParameterizedTest
    @MethodSource("failures")
    void aFailureRaisesItsTextAndSendsError0WhereDue(Failure c) throws Exception {
        byte[] file = contents(3 * BLOCK, 8);
        Files.write(dir.resolve("f.bin"), file);
        sim.script("f.bin", c.script().apply(Script.create()));
        Exception e;
        if (c.read()) {
            e = assertThrows(KQControllerConfigReadException.class, () -> KQControllerTools.tftpRecv(HOST, "f.bin"));
        } else {
            e = assertThrows(KQControllerConfigWriteException.class,
                    () -> KQControllerTools.tftpSend(HOST, "f.bin", file));
        }
        String expected = c.message() != null ? c.message() : c.read() ? "no DATA received" : "no ack received";
        assertEquals(expected, e.getMessage());
        Transfer t = transferOf("f.bin");
        assertTrue(t.awaitClosed(WAIT));
        List<Packet> errors = t.packets(p -> p.isReceived() && p.kind() == PacketKind.ERROR);
        if (c.errorZeroTo() == null) {
            assertTrue(errors.isEmpty(), t::transcript);
        } else {
            assertEquals(1, errors.size(), t::transcript);
            assertArrayEquals(Packets.error(0), errors.get(0).bytes(), t::transcript);
            assertEquals(c.errorZeroTo(), errors.get(0).via(), t::transcript);
        }
    }

    @Test
    void aControllerThatNeverAnswersGetsTheRequestFiveTimesThenError0AtPort69() throws Exception {
        sim.script("silent.bin", Script.create().serve(new byte[1]).neverAnswer());
        long start = System.nanoTime();
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> KQControllerTools.tftpRecv(HOST, "silent.bin"));
        double seconds = (System.nanoTime() - start) / 1e9;
        assertEquals(TRANSACTION_FAILED, e.getMessage());
        assertTrue(seconds > 24.5 && seconds < 35, "took " + seconds + " s");
        Transfer t = transferOf("silent.bin");
        List<Packet> fromLibrary = fromLibrary(t, Packet.Via.LISTENER);
        assertEquals(6, fromLibrary.size(), t::transcript);
        for (int i = 0; i < 5; i++) {
            assertEquals(PacketKind.RRQ, fromLibrary.get(i).kind(), t::transcript);
            if (i > 0) {
                long gap = fromLibrary.get(i).millisAfter(fromLibrary.get(i - 1));
                assertTrue(gap > 4700 && gap < 6500, "request " + (i + 1) + " after " + gap + " ms");
            }
        }
        assertArrayEquals(Packets.error(0), fromLibrary.get(5).bytes(), t::transcript);
    }

    @Test
    void aMissingFileRaisesTheControllersText() {
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> KQControllerTools.tftpRecv(HOST, "absent.bin"));
        assertEquals(Packets.errorText(1), e.getMessage());
    }

    @Test
    void nullArgumentsDoNothing() throws Exception {
        assertNull(KQControllerTools.tftpRecv(null, "x"));
        assertNull(KQControllerTools.tftpRecv(HOST, null));
        KQControllerTools.tftpSend(null, "x", new byte[1]);
        KQControllerTools.tftpSend(HOST, null, new byte[1]);
        KQControllerTools.tftpSend(HOST, "x", null);
        List<Transfer> seen = transfersBeforeAProbe();
        assertTrue(seen.isEmpty(), seen::toString);
    }

    // ---- More than 65535 blocks ----

    @Test
    void blockNumbersWrapFrom65535ToZeroBothWays() throws Exception {
        byte[] file = contents(65536 * BLOCK + 300, 9);
        Files.write(dir.resolve("big.bin"), file);
        assertArrayEquals(file, KQControllerTools.tftpRecv(HOST, "big.bin"));
        Transfer read = transferOf("big.bin");
        assertEquals(Transfer.Outcome.COMPLETED, read.outcome(), read::toString);
        assertEquals(1, count(read, PacketKind.ACK, 0));
        assertEquals(2, count(read, PacketKind.ACK, 1));

        KQControllerTools.tftpSend(HOST, "big-up.bin", file);
        Transfer write = transferOf("big-up.bin");
        assertEquals(Transfer.Outcome.COMPLETED, write.outcome(), write::toString);
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("big-up.bin")));
        assertEquals(1, count(write, PacketKind.DATA, 0));
        assertEquals(2, count(write, PacketKind.DATA, 1));
    }
}
