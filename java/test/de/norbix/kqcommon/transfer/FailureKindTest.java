package de.norbix.kqcommon.transfer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.ControllerFailure;
import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.FailureKind;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import de.norbix.kqcommon.tools.Transport;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * What the read and write exceptions say made a transfer fail, through the VM against the
 * simulated controller (TFTP and STFTP on 127.0.0.1) or nobody at all: one case per kind the
 * network can give, for the methods of KQControllerTools and ControllerTransfer alike. A
 * controller's own ERROR is CONTROLLER_ERROR with its code whatever its text, the library's own
 * words included.
 */
class FailureKindTest {
    static final String HOST = "127.0.0.1";
    static final String TRANSACTION_FAILED = "transaction failed, aborting\n";

    @TempDir Path dir;
    SimulatedController sim;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @BeforeEach
    void start() throws Exception {
        sim = TransferTesting.start(SimulatedController.builder().directory(dir).idleTimeout(Duration.ofSeconds(20)));
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    /** The failure `call` throws, of `type`, with its message, kind and code checked. */
    static <E extends Exception> E failure(Class<E> type, Executable call, String message, FailureKind kind, int code) {
        E e = assertThrows(type, call);
        assertEquals(message, e.getMessage());
        ControllerFailure f = (ControllerFailure) e;
        assertEquals(kind, f.kind(), message);
        assertEquals(code, f.controllerErrorCode(), message);
        return e;
    }

    @ParameterizedTest
    @ValueSource(strings = {"connect failed", "transfer cancelled", "transaction failed, aborting\n",
            "transfer deadline passed", "File not found"})
    void aControllersErrorIsItsOwnKindWithItsCodeWhateverItSays(String text) throws Exception {
        int code = text.length() % 8;
        sim.script("e.bin", Script.create().refuse(code, text));
        byte[] data = {1, 2, 3};
        Class<KQControllerConfigReadException> read = KQControllerConfigReadException.class;
        Class<KQControllerConfigWriteException> write = KQControllerConfigWriteException.class;
        FailureKind k = FailureKind.CONTROLLER_ERROR;
        failure(read, () -> KQControllerTools.tftpRecv(HOST, "e.bin"), text, k, code);
        failure(write, () -> KQControllerTools.tftpSend(HOST, "e.bin", data), text, k, code);
        failure(read, () -> KQControllerTools.stftpRecv(false, false, false, HOST, "e.bin"), text, k, code);
        failure(write, () -> KQControllerTools.stftpSend(false, true, false, HOST, "e.bin", data), text, k, code);
        failure(read, () -> new ControllerTransfer().receive(Transport.udp(), HOST, "e.bin"), text, k, code);
        failure(write, () -> new ControllerTransfer().send(Transport.udp(), HOST, "e.bin", data), text, k, code);
        failure(read, () -> new ControllerTransfer().receive(Transport.stftp().largeBlocks(), HOST, "e.bin"), text, k, code);
        failure(write, () -> new ControllerTransfer().send(Transport.stftp(), HOST, "e.bin", data), text, k,
                code);
    }

    @Test
    void aRefusedPortIsConnectRefused() throws Exception {
        sim.close();
        sim = TransferTesting.start(SimulatedController.builder().directory(dir).stftp(false));
        FailureKind k = FailureKind.CONNECT_REFUSED;
        Class<KQControllerConfigReadException> read = KQControllerConfigReadException.class;
        failure(read, () -> KQControllerTools.stftpRecv(false, false, false, HOST, "cfg"), "connect failed", k, -1);
        failure(read, () -> KQControllerTools.stftpSend(false, false, false, HOST, "cfg", new byte[1]),
                "connect failed", k, -1);
        failure(read, () -> new ControllerTransfer().send(Transport.stftp(), HOST, "cfg", new byte[1]),
                "connect failed", k, -1);
    }

    @Test
    void aNetworkWithoutARouteIsUnreachable() throws Exception {
        // The private namespace the suite runs in has only its loopback.
        KQControllerConfigReadException e = failure(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().receive(Transport.stftp(), "192.0.2.1", "cfg"), "connect failed",
                FailureKind.UNREACHABLE, -1);
        assertInstanceOf(java.net.ConnectException.class, e.getCause());
        assertEquals("network is unreachable", e.getCause().getMessage());
    }

    @Test
    void aHostThatIsNoAddressIsBadAddress() throws Exception {
        failure(KQControllerConfigReadException.class,
                () -> KQControllerTools.stftpRecv(true, false, false, "controller.example", "cfg"),
                "connect failed (inet_pton)", FailureKind.BAD_ADDRESS, -1);
    }

    @Test
    void aNameTooLongIsNameTooLong() throws Exception {
        String name = "n".repeat(600);
        failure(KQControllerConfigReadException.class, () -> KQControllerTools.tftpRecv(HOST, name),
                "file name too long for a TFTP request", FailureKind.NAME_TOO_LONG, -1);
        failure(KQControllerConfigWriteException.class,
                () -> KQControllerTools.stftpSend(false, false, false, HOST, name, new byte[1]),
                "file name too long for the block size", FailureKind.NAME_TOO_LONG, -1);
    }

    @Test
    void aControllerThatClosesMidTransferIsConnectionLost() throws Exception {
        Files.write(dir.resolve("c.bin"), TransferTesting.contents(2000, 3));
        sim.script("c.bin", Script.create().on(PacketKind.DATA, 2).closeMidFrame(3));
        failure(KQControllerConfigReadException.class,
                () -> KQControllerTools.stftpRecv(false, false, false, HOST, "c.bin"), TRANSACTION_FAILED,
                FailureKind.CONNECTION_LOST, -1);
    }

    @Test
    void aBlockOfTheWrongNumberOrKindIsProtocol() throws Exception {
        Files.write(dir.resolve("p.bin"), TransferTesting.contents(2000, 4));
        sim.script("p.bin", Script.create().on(PacketKind.DATA, 2).repeat());
        failure(KQControllerConfigReadException.class,
                () -> KQControllerTools.stftpRecv(false, false, false, HOST, "p.bin"), "invalid block received",
                FailureKind.PROTOCOL, -1);
        sim.script("f.bin", Script.create().on(PacketKind.ACK, 0).withOpcode(0x8004));
        failure(KQControllerConfigWriteException.class,
                () -> new ControllerTransfer().send(Transport.stftp().largeBlocks(), HOST, "f.bin", new byte[5]),
                "no ack received", FailureKind.PROTOCOL, -1);
        sim.script("t.bin", Script.create().on(PacketKind.ACK, 0).withOpcode(3));
        failure(KQControllerConfigWriteException.class, () -> KQControllerTools.tftpSend(HOST, "t.bin", new byte[5]),
                "no ack received", FailureKind.PROTOCOL, -1);
    }

    @Test
    void theControlsStopsAreTheirKinds() throws Exception {
        Files.write(dir.resolve("l.bin"), TransferTesting.contents(5000, 5));
        for (boolean stftp : List.of(false, true)) {
            ControllerTransfer limited = new ControllerTransfer().maxBytes(1000);
            failure(KQControllerConfigReadException.class,
                    () -> {
                        if (stftp) {
                            limited.receive(Transport.stftp(), HOST, "l.bin");
                        } else {
                            limited.receive(Transport.udp(), HOST, "l.bin");
                        }
                    },
                    "transfer stopped at its size limit of 1000 bytes", FailureKind.SIZE_LIMIT, -1);
            ControllerTransfer cancelled = new ControllerTransfer();
            cancelled.cancel();
            failure(KQControllerConfigWriteException.class,
                    () -> {
                        if (stftp) {
                            cancelled.send(Transport.stftp(), HOST, "x.bin", new byte[5]);
                        } else {
                            cancelled.send(Transport.udp(), HOST, "x.bin", new byte[5]);
                        }
                    },
                    "transfer cancelled", FailureKind.CANCELLED, -1);
        }
        Files.write(dir.resolve("d.bin"), TransferTesting.contents(100, 6));
        sim.script("d.bin", Script.create().neverAnswer());
        failure(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().deadline(Duration.ofMillis(300)).receive(Transport.udp(), HOST, "d.bin"),
                "transfer deadline passed", FailureKind.DEADLINE, -1);
    }

    @Test
    void anExceptionMadeByACallerSaysItsKindIsUnknown() {
        assertEquals(FailureKind.UNKNOWN, new KQControllerConfigReadException("mine").kind());
        assertEquals(-1, new KQControllerConfigWriteException("mine").controllerErrorCode());
        assertEquals(-1, new KQControllerConfigReadException("m", FailureKind.PROTOCOL, 4).controllerErrorCode());
        assertEquals(4, new KQControllerConfigReadException("m", FailureKind.CONTROLLER_ERROR, 4)
                .controllerErrorCode());
    }
}
