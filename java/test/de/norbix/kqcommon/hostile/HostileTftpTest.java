package de.norbix.kqcommon.hostile;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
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
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * TFTP against a controller that misbehaves: duplicates, strangers, block jumps, hostile ERROR
 * texts. Each call returns within its bound with the file intact or the documented exception.
 */
class HostileTftpTest {
    static final String HOST = "127.0.0.1";
    // 21 full blocks and a partial one.
    static final byte[] FILE = Hostile.randomBytes(21 * 512 + 77, 8);
    // The controller resends after this; a lost or skipped packet costs about as much.
    static final Duration RETRANSMIT = Duration.ofMillis(300);
    // Far below the 25 s a silent controller may cost: none of these cases leaves the library waiting long.
    static final Duration BOUND = Duration.ofSeconds(10);

    @TempDir static Path dir;
    static SimulatedController sim;

    @BeforeAll
    static void start() throws IOException {
        NativeLibrary.load();
        sim = SimulatedController.builder().directory(dir).stftp(false).retransmitTimeout(RETRANSMIT)
                .linger(Duration.ofMillis(100)).start();
    }

    @AfterAll
    static void stop() {
        if (sim != null) sim.close();
    }

    static byte[] junk(int n) {
        return Hostile.repeated(new byte[] {(byte) 0xEE}, n);
    }

    /** Scripts under which the whole file must arrive intact, both ways (rules on DATA act on reads, on ACK on writes). */
    static Stream<Arguments> survivable() {
        return Stream.of(
                Arguments.of("every packet twice", (UnaryOperator<Script>) s -> s
                        .on(PacketKind.DATA).always().repeat()
                        .on(PacketKind.ACK).always().repeat()),
                Arguments.of("every packet twice, some late", (UnaryOperator<Script>) s -> s
                        .on(PacketKind.DATA).always().repeat()
                        .on(PacketKind.ACK).always().repeat()
                        .on(PacketKind.DATA, 3).delay(Duration.ofMillis(150))
                        .on(PacketKind.ACK, 3).delay(Duration.ofMillis(150))
                        .on(PacketKind.DATA, 9).repeat(4)
                        .on(PacketKind.ACK, 9).repeat(4)),
                Arguments.of("a stranger host injects DATA, ERROR and ACK", strangerInjects(Script.Stranger.ADDRESS, 2)),
                Arguments.of("a stranger port injects DATA, ERROR and ACK", strangerInjects(Script.Stranger.PORT, 5)),
                Arguments.of("block numbers jump ahead and back", (UnaryOperator<Script>) s -> s
                        .on(PacketKind.DATA, 4).blockOffset(9)
                        .on(PacketKind.DATA, 8).blockOffset(-3)
                        .on(PacketKind.DATA, 12).withBlock(0xFFFF)
                        .on(PacketKind.ACK, 4).blockOffset(9)
                        .on(PacketKind.ACK, 8).blockOffset(-3)
                        .on(PacketKind.ACK, 12).withBlock(0xFFFF)));
    }

    /** From block {@code first} on, a stranger sends DATA, ERROR and ACK, each just before the controller's packet. */
    static UnaryOperator<Script> strangerInjects(Script.Stranger who, int first) {
        return s -> {
            for (PacketKind kind : new PacketKind[] {PacketKind.DATA, PacketKind.ACK}) {
                s.on(kind, first).inject(who, Packets.data(first + (kind == PacketKind.ACK ? 1 : 0), junk(512)))
                        .on(kind, first + 1).inject(who, Packets.error(0, "stranger"))
                        .on(kind, first + 2).inject(who, Packets.ack(first + 2 + (kind == PacketKind.ACK ? 1 : 0)));
            }
            return s;
        };
    }

    @ParameterizedTest(name = "read: {0}")
    @MethodSource("survivable")
    void readSurvives(String name, UnaryOperator<Script> rules) throws Exception {
        String file = "read " + name;
        sim.script(file, rules.apply(Script.create().serve(FILE)));
        Hostile.Outcome o = Hostile.call(BOUND, () -> KQControllerTools.tftpRecv(HOST, file));
        o.assertSucceeded();
        assertArrayEquals(FILE, o.result());
        assertStrangersHeardOnlyError5(sim.awaitTransfer(file, BOUND));
    }

    /** A stranger hears nothing of the transfer but ERROR 5. */
    static void assertStrangersHeardOnlyError5(Transfer t) {
        for (Packet p : t.packets()) {
            if (p.via() != Packet.Via.STRANGER || !p.isReceived()) continue;
            assertEquals(Packets.ERROR, p.opcode(), () -> "to a stranger: " + p);
            assertEquals(Packets.UNKNOWN_TRANSFER_ID, p.block(), () -> "to a stranger: " + p);
        }
    }

    @ParameterizedTest(name = "write: {0}")
    @MethodSource("survivable")
    void writeSurvives(String name, UnaryOperator<Script> rules) throws Exception {
        String file = "write " + name;
        sim.script(file, rules.apply(Script.create()));
        Hostile.Outcome o = Hostile.call(BOUND, () -> {
            KQControllerTools.tftpSend(HOST, file, FILE.clone());
            return null;
        });
        o.assertSucceeded();
        Transfer t = sim.awaitTransfer(file, BOUND);
        assertArrayEquals(FILE, Files.readAllBytes(dir.resolve(file)));
        assertStrangersHeardOnlyError5(t);
        // A duplicate ACK brings at most one resend of the block: the traffic stays linear.
        long dataSent = t.received().stream().filter(p -> Packets.opcode(p.bytes()) == Packets.DATA).count();
        assertTrue(dataSent <= 4L * (FILE.length / 512 + 1), () -> "DATA packets sent: " + dataSent + "\n" + t.transcript().substring(0, 6000));
    }

    // ERROR texts of the longest a datagram carries (512 bytes) without their 0 byte.
    static final byte[] LONG_ASCII = Hostile.repeated("E".getBytes(StandardCharsets.US_ASCII), 512);
    // Each unit: a lead byte without its continuation, a byte never valid, a plain character.
    static final byte[] LONG_INVALID = Hostile.repeated(new byte[] {(byte) 0xC3, 0x28, (byte) 0xFF, 'A'}, 512);
    static final String LONG_INVALID_SHOWN = "?(?A".repeat(128);

    static Stream<Arguments> errorTexts() {
        return Stream.of(
                Arguments.of("longest, no 0 byte", LONG_ASCII, "E".repeat(512)),
                Arguments.of("longest, invalid UTF-8, no 0 byte", LONG_INVALID, LONG_INVALID_SHOWN),
                Arguments.of("empty, no 0 byte", new byte[0], ""));
    }

    @ParameterizedTest(name = "read, ERROR text {0}")
    @MethodSource("errorTexts")
    void readRaisesErrorText(String name, byte[] text, String message) {
        String file = "read error " + name;
        sim.script(file, Script.create().serve(FILE).on(PacketKind.DATA, 3).sendError(0, text, false));
        Hostile.call(BOUND, () -> KQControllerTools.tftpRecv(HOST, file))
                .assertThrew(KQControllerConfigReadException.class, message);
    }

    @ParameterizedTest(name = "write, ERROR text {0}")
    @MethodSource("errorTexts")
    void writeRaisesErrorText(String name, byte[] text, String message) {
        String file = "write error " + name;
        sim.script(file, Script.create().on(PacketKind.ACK, 2).sendError(0, text, false));
        Hostile.call(BOUND, () -> {
            KQControllerTools.tftpSend(HOST, file, FILE.clone());
            return null;
        }).assertThrew(KQControllerConfigWriteException.class, message);
    }

    /** A datagram longer than any packet, from the controller, ends the read. */
    @Test
    void oversizeDatagramEndsRead() {
        String file = "oversize";
        sim.script(file, Script.create().serve(FILE).on(PacketKind.DATA, 2).replace(junk(2000)));
        Hostile.call(BOUND, () -> KQControllerTools.tftpRecv(HOST, file))
                .assertThrew(KQControllerConfigReadException.class, "transaction failed, aborting\n");
    }
}
