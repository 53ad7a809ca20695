package de.norbix.kqcommon.transfer;

import static de.norbix.kqcommon.transfer.TransferTesting.contents;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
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
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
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
 * stftpRecv and stftpSend through the VM against the simulated controller on port 57007 of
 * 127.0.0.1 and ::1 (the suite runs in a private network namespace), under the build tree's
 * library key; the encrypted stream is checked with javax.crypto.
 */
class StftpTransferTest {
    static final String HOST = "127.0.0.1";
    static final Duration WAIT = Duration.ofSeconds(30);
    static final String TRANSACTION_FAILED = "transaction failed, aborting\n";
    static final String EBADOP_FAILED = "transaction failed with \"EBADOP\", aborting\n";
    static final int SMALL = 512;
    static final int LARGE = 16380;

    @TempDir Path dir;
    SimulatedController sim;
    static byte[] key;

    @BeforeAll
    static void load() throws IOException {
        NativeLibrary.load();
        key = SimulatedController.parseKey(Files.readString(NativeLibrary.buildDir().resolve("library.key")));
    }

    @BeforeEach
    void start() throws Exception {
        sim = TransferTesting.start(SimulatedController.builder().directory(dir).tftp(false).key(key)
                .idleTimeout(Duration.ofSeconds(20)));
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    /** One OFB stream from a zero feedback block under the library key over all of {@code data}. */
    static byte[] ofb(byte[] data) throws Exception {
        Cipher c = Cipher.getInstance("AES/OFB/NoPadding");
        c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(new byte[16]));
        return c.doFinal(data);
    }

    static byte[] request(int opcode, String name) {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        b.write(opcode >> 8);
        b.write(opcode);
        b.writeBytes(name.getBytes(StandardCharsets.UTF_8));
        b.write(0);
        b.writeBytes("octet".getBytes(StandardCharsets.US_ASCII));
        b.write(0);
        return b.toByteArray();
    }

    /** The 25-byte ERROR the library writes after a failed exchange (27 bytes framed). */
    static final byte[] CLIENT_ERROR = Packets.error(0, "Undefined error code");

    byte[] recv(boolean large, boolean encrypted, String name) throws Exception {
        sim.largeBlocks(large);
        return KQControllerTools.stftpRecv(false, large, encrypted, HOST, name);
    }

    void send(boolean large, boolean encrypted, String name, byte[] data) throws Exception {
        sim.largeBlocks(large);
        KQControllerTools.stftpSend(false, large, encrypted, HOST, name, data);
    }

    Transfer transferOf(String name) throws InterruptedException {
        Transfer t = sim.awaitTransfer(name, WAIT);
        assertTrue(t.awaitClosed(WAIT), t::transcript);
        return t;
    }

    static List<Packet> fromLibrary(Transfer t) {
        return t.packets(p -> p.isReceived() && !p.isRaw());
    }

    static List<Packet> fromController(Transfer t) {
        return t.packets(p -> p.isSent() && !p.isRaw());
    }

    static Stream<Arguments> sizes() {
        Stream.Builder<Arguments> s = Stream.builder();
        for (int size : new int[] {0, 512, 1024, 16380, 16381, 3 * 1024 * 1024 + 100}) {
            for (boolean large : new boolean[] {false, true}) {
                for (boolean encrypted : new boolean[] {false, true}) s.add(Arguments.of(size, large, encrypted));
            }
        }
        return s.build();
    }

    // ---- Whole files both ways ----

    @ParameterizedTest(name = "{0} bytes, large {1}, encrypted {2}")
    @MethodSource("sizes")
    void readsTheFileWithTheRequestedFlagsAndAcknowledgesEveryBlock(int size, boolean large, boolean encrypted)
            throws Exception {
        byte[] file = contents(size, size);
        Files.write(dir.resolve("cfg.bin"), file);
        assertArrayEquals(file, recv(large, encrypted, "cfg.bin"));
        Transfer t = transferOf("cfg.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::transcript);
        assertArrayEquals(request(encrypted ? 0x8001 : 0x0001, "cfg.bin"), t.requestBytes());
        int blockSize = large ? LARGE : SMALL;
        int blocks = size / blockSize + 1;
        List<Packet> fromLibrary = fromLibrary(t);
        assertEquals(blocks + 1, fromLibrary.size(), t::transcript);
        for (int i = 1; i <= blocks; i++) assertArrayEquals(Packets.ack(i), fromLibrary.get(i).bytes());
        // What went over the wire was the one continuous stream of the file.
        ByteArrayOutputStream wire = new ByteArrayOutputStream();
        for (Packet p : fromController(t)) {
            assertEquals(encrypted ? 0x8003 : 0x0003, p.opcode());
            wire.writeBytes(p.payload());
        }
        assertArrayEquals(encrypted ? ofb(file) : file, wire.toByteArray());
    }

    @ParameterizedTest(name = "{0} bytes, large {1}, encrypted {2}")
    @MethodSource("sizes")
    void writesTheFileAndAnEncryptedSendLeavesTheStreamInTheArray(int size, boolean large, boolean encrypted)
            throws Exception {
        byte[] file = contents(size, size + 1);
        byte[] array = file.clone();
        send(large, encrypted, "out.bin", array);
        Transfer t = transferOf("out.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::transcript);
        assertArrayEquals(request(encrypted ? 0x8002 : 0x0002, "out.bin"), t.requestBytes());
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("out.bin")));
        int blockSize = large ? LARGE : SMALL;
        List<Packet> data = fromLibrary(t).subList(1, fromLibrary(t).size());
        // A file that fills its last block ends with an empty DATA.
        assertEquals(size / blockSize + 1, data.size(), t::transcript);
        ByteArrayOutputStream wire = new ByteArrayOutputStream();
        for (int i = 0; i < data.size(); i++) {
            assertEquals(encrypted ? 0x8003 : 0x0003, data.get(i).opcode());
            assertEquals((i + 1) & 0xFFFF, data.get(i).block());
            wire.writeBytes(data.get(i).payload());
        }
        byte[] expected = encrypted ? ofb(file) : file;
        assertArrayEquals(expected, wire.toByteArray());
        assertArrayEquals(expected, array);
    }

    // With large blocks DATA 2 starts 12 bytes into a keystream block: a stream restarted per
    // payload, or one moved to a block boundary, would decrypt it wrongly.
    @Test
    void theKeystreamRunsOnAcrossLargeBlocks() throws Exception {
        byte[] file = contents(2 * LARGE + 100, 7);
        Files.write(dir.resolve("k.bin"), file);
        assertArrayEquals(file, recv(true, true, "k.bin"));
        Transfer t = transferOf("k.bin");
        byte[] second = fromController(t).get(1).payload();
        byte[] stream = ofb(file);
        assertArrayEquals(Arrays.copyOfRange(stream, LARGE, 2 * LARGE), second);
        byte[] restarted = ofb(Arrays.copyOfRange(file, LARGE, 2 * LARGE));
        assertFalse(Arrays.equals(restarted, second));
    }

    @Test
    void anEncryptedSendOf600BytesLeavesThemEncryptedInTheArray() throws Exception {
        byte[] file = contents(600, 8);
        byte[] array = file.clone();
        send(false, true, "six.bin", array);
        assertNotEquals(Arrays.toString(file), Arrays.toString(array));
        assertArrayEquals(file, ofb(array), "a fresh stream under the same key decrypts the array");
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("six.bin")));
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void blockNumbersWrapAfter65535(boolean sending) throws Exception {
        byte[] file = contents(65536 * SMALL + 10, 9);
        if (sending) {
            send(false, false, "wrap.bin", file.clone());
            assertArrayEquals(file, Files.readAllBytes(dir.resolve("wrap.bin")));
        } else {
            Files.write(dir.resolve("wrap.bin"), file);
            assertArrayEquals(file, recv(false, false, "wrap.bin"));
        }
        Transfer t = transferOf("wrap.bin");
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t::detail);
        List<Packet> acks = sending ? fromController(t) : fromLibrary(t);
        // ACK 0 of the WRQ or the RRQ, ..., 65535, 0, 1.
        Packet lastButOne = acks.get(acks.size() - 2);
        assertEquals(0, lastButOne.block());
        assertEquals(1, acks.get(acks.size() - 1).block());
    }

    @Test
    void ipv6ReachesTheSameService() throws Exception {
        byte[] file = contents(5000, 10);
        Files.write(dir.resolve("v6.bin"), file);
        assertArrayEquals(file, KQControllerTools.stftpRecv(true, false, true, "::1", "v6.bin"));
        byte[] up = contents(777, 11);
        sim.largeBlocks(true);
        KQControllerTools.stftpSend(true, true, false, "%::1%0", "v6up.bin", up);
        assertArrayEquals(up, Files.readAllBytes(dir.resolve("v6up.bin")));
    }

    // ---- The controller misbehaving ----

    @Test
    void anErrorAnswerRaisesItsTextAndNothingGoesBack() throws Exception {
        sim.script("missing.bin", Script.create().refuse(1, "File not found"));
        var read = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "missing.bin"));
        assertEquals("File not found", read.getMessage());
        assertEquals(1, fromLibrary(transferOf("missing.bin")).size());
        sim.script("locked.bin", Script.create().refuse(2, "Access violation"));
        var write = assertThrows(KQControllerConfigWriteException.class,
                () -> send(true, true, "locked.bin", new byte[10]));
        assertEquals("Access violation", write.getMessage());
        assertEquals(1, fromLibrary(transferOf("locked.bin")).size());
    }

    @Test
    void anErrorTextThatIsNotModifiedUtf8IsMadeValid() throws Exception {
        byte[] text = {'b', 'a', 'd', (byte) 0xFF, (byte) 0xC3, '!'};
        sim.script("t.bin", Script.create().refuse(0, text, false));
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "t.bin"));
        assertEquals("bad??!", e.getMessage());
    }

    @Test
    void aFlaggedAckIsNoAck() throws Exception {
        sim.script("f.bin", Script.create().on(PacketKind.ACK, 0).withOpcode(0x8004));
        var e = assertThrows(KQControllerConfigWriteException.class, () -> send(false, true, "f.bin", new byte[5]));
        assertEquals("no ack received", e.getMessage());
    }

    @Test
    void aRepeatedDataBlockIsAnInvalidBlock() throws Exception {
        Files.write(dir.resolve("r.bin"), contents(2000, 12));
        sim.script("r.bin", Script.create().on(PacketKind.DATA, 2).repeat());
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "r.bin"));
        assertEquals("invalid block received", e.getMessage());
    }

    @Test
    void flaggedDataInAPlainReadIsRefusedNotReturned() throws Exception {
        Files.write(dir.resolve("p.bin"), contents(100, 13));
        sim.script("p.bin", Script.create().on(PacketKind.DATA, 1).withOpcode(0x8003));
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "p.bin"));
        assertEquals("encrypted DATA in a plain transfer", e.getMessage());
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 2, 3})
    void aFrameTooShortForAPacketIsEbadopAndAnsweredWithError(int length) throws Exception {
        Files.write(dir.resolve("s.bin"), contents(100, 14));
        sim.script("s.bin", Script.create().on(PacketKind.DATA, 1).replace(new byte[length]));
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "s.bin"));
        assertEquals(EBADOP_FAILED, e.getMessage());
        Transfer t = transferOf("s.bin");
        List<Packet> back = fromLibrary(t);
        assertArrayEquals(CLIENT_ERROR, back.get(back.size() - 1).bytes(), t::transcript);
        assertEquals(25, CLIENT_ERROR.length);
        // The same for a write.
        sim.script("s2.bin", Script.create().on(PacketKind.ACK, 0).replace(new byte[length]));
        var w = assertThrows(KQControllerConfigWriteException.class, () -> send(false, false, "s2.bin", new byte[3]));
        assertEquals(EBADOP_FAILED, w.getMessage());
        back = fromLibrary(transferOf("s2.bin"));
        assertArrayEquals(CLIENT_ERROR, back.get(back.size() - 1).bytes());
    }

    @Test
    void aFrameLongerThanTheBufferFailsTheTransaction() throws Exception {
        Files.write(dir.resolve("o.bin"), contents(100, 15));
        sim.script("o.bin", Script.create().on(PacketKind.DATA, 1).replace(contents(4 + SMALL + 1, 16)));
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "o.bin"));
        assertEquals(TRANSACTION_FAILED, e.getMessage());
        List<Packet> back = fromLibrary(transferOf("o.bin"));
        assertArrayEquals(CLIENT_ERROR, back.get(back.size() - 1).bytes());
        // A large-block controller against a small-block client: its first full DATA is 16384 bytes.
        Files.write(dir.resolve("big.bin"), contents(3 * LARGE, 17));
        sim.script("big.bin", Script.create().blockSize(LARGE));
        var big = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, "big.bin"));
        assertEquals(TRANSACTION_FAILED, big.getMessage());
    }

    @Test
    void aSmallBlockControllerGoingOnWithBlock2FailsALargeBlockRead() throws Exception {
        byte[] file = contents(3000, 18);
        // Its first 512-byte block looks like the last; DATA 2 during the drain shows it was not.
        Files.write(dir.resolve("m.bin"), file);
        sim.script("m.bin", Script.create().blockSize(SMALL));
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(true, false, "m.bin"));
        assertEquals("invalid block received", e.getMessage());
        // A controller that hangs up instead of sending DATA 2 leaves the block as the file.
        Files.write(dir.resolve("h.bin"), file);
        sim.script("h.bin", Script.create().blockSize(SMALL).on(PacketKind.DATA, 2).closeMidFrame(0));
        assertArrayEquals(Arrays.copyOf(file, SMALL), recv(true, false, "h.bin"));
    }

    @ParameterizedTest(name = "large {0}")
    @ValueSource(booleans = {false, true})
    void aFailedEncryptedSendLeavesTheArrayAsItWasAndARetrySendsTheFile(boolean large) throws Exception {
        int block = large ? LARGE : SMALL;
        byte[] file = contents(3 * block + 50, 21);
        byte[] array = file.clone();
        sim.script("retry.bin", Script.create().on(PacketKind.ACK, 2).sendError(3));
        assertThrows(KQControllerConfigWriteException.class, () -> send(large, true, "retry.bin", array));
        assertArrayEquals(file, array, "the array holds what was passed");
        sim.script("retry.bin", Script.create());
        send(large, true, "retry.bin", array);
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("retry.bin")), "the retry stored the file");
        assertArrayEquals(ofb(file), array, "after success the array holds the stream");
    }

    @Test
    void aCloseInTheMiddleOfAFrameFailsTheTransaction() throws Exception {
        Files.write(dir.resolve("c.bin"), contents(2000, 19));
        sim.script("c.bin", Script.create().on(PacketKind.DATA, 2).closeMidFrame(100));
        var e = assertThrows(KQControllerConfigReadException.class, () -> recv(false, true, "c.bin"));
        assertEquals(TRANSACTION_FAILED, e.getMessage());
    }

    // ---- The end of a transfer ----

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void successWaitsForTheControllersLateClose(boolean sending) throws Exception {
        byte[] file = contents(1500, 20);
        Files.write(dir.resolve("late.bin"), file);
        sim.script("late.bin", Script.create().closeDelay(Duration.ofMillis(1500)));
        long start = System.nanoTime();
        if (sending) {
            send(false, false, "late.bin", file.clone());
        } else {
            assertArrayEquals(file, recv(false, false, "late.bin"));
        }
        long returned = System.nanoTime();
        Transfer t = transferOf("late.bin");
        // The controller stamps its close just after closing, so the call may return a moment
        // before that stamp; it cannot return a whole close delay early.
        assertTrue(returned >= t.closedNanoTime() - Duration.ofMillis(200).toNanos(),
                "returned before the controller closed");
        assertTrue(returned - start >= Duration.ofMillis(1400).toNanos());
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void bytesAfterTheLastAckAreThrownAway(boolean sending) throws Exception {
        byte[] file = contents(SMALL, 21);
        Files.write(dir.resolve("tail.bin"), file);
        sim.script("tail.bin", Script.create().trailingBytes(contents(20000, 22)));
        if (sending) {
            send(false, true, "tail.bin", file.clone());
            assertArrayEquals(file, Files.readAllBytes(dir.resolve("tail.bin")));
        } else {
            assertArrayEquals(file, recv(false, true, "tail.bin"));
        }
        sim.script("drip.bin", Script.create().trailingBytes(new byte[] {1, 2, 3, 4}, Duration.ofMillis(200)));
        Files.write(dir.resolve("drip.bin"), file);
        assertArrayEquals(file, recv(true, false, "drip.bin"));
    }

    // ---- Refused before anything is sent ----

    @Test
    void aFileNameThatCannotFitTheRequestIsRefusedBeforeConnecting() throws Exception {
        String tooLong = "n".repeat(SMALL - 4);
        var r = assertThrows(KQControllerConfigReadException.class, () -> recv(false, false, tooLong));
        assertEquals("file name too long for the block size", r.getMessage());
        var w = assertThrows(KQControllerConfigWriteException.class,
                () -> send(true, false, "n".repeat(LARGE - 4), new byte[1]));
        assertEquals("file name too long for the block size", w.getMessage());
        assertTrue(sim.transfers().isEmpty());
        // The longest name that fits travels whole.
        String longest = "n".repeat(SMALL - 5);
        sim.script(longest, Script.create().serve(new byte[] {42}));
        assertArrayEquals(new byte[] {42}, recv(false, false, longest));
        assertArrayEquals(request(1, longest), transferOf(longest).requestBytes());
    }

    @Test
    void connectFailuresRaiseTheReadExceptionBothWays() {
        var bad = assertThrows(KQControllerConfigReadException.class,
                () -> KQControllerTools.stftpSend(false, false, false, "127.0.0.1%1", "x", new byte[1]));
        assertEquals("connect failed (inet_pton)", bad.getMessage());
        // Nothing listens on 127.0.0.3.
        var refused = assertThrows(KQControllerConfigReadException.class,
                () -> KQControllerTools.stftpSend(false, false, false, "127.0.0.3", "x", new byte[1]));
        assertEquals("connect failed", refused.getMessage());
        assertEquals("connect failed", assertThrows(KQControllerConfigReadException.class,
                () -> KQControllerTools.stftpRecv(false, true, true, "127.0.0.3", "x")).getMessage());
    }
}
