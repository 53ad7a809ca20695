package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.DataInputStream;
import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The simulated controller keeps files on disk, not in its heap: an upload is on disk block by
 * block as it arrives (beside the old copy, which stays until the end), and a read takes each
 * block from the file when it sends it. Without transcripts a transfer keeps no file bytes.
 */
class SimulatedControllerDiskTest {
    static final Duration WAIT = Duration.ofSeconds(10);
    static final int BLOCK = 512;

    @TempDir Path dir;
    SimulatedController sim;

    @BeforeEach
    void start() throws IOException {
        sim = SimulatedController.builder().directory(dir).tftpPort(0).stftpPort(0).address6(null)
                .transcripts(false).linger(Duration.ofMillis(100)).start();
    }

    @AfterEach
    void stop() {
        sim.close();
    }

    /** One lock-step exchange at a time, over either transport. */
    interface Client extends AutoCloseable {
        /** Sends {@code packet}; a request goes to the request port, the rest to the transfer. */
        void send(byte[] packet) throws IOException;

        byte[] receive() throws IOException;

        default byte[] exchange(byte[] packet) throws IOException {
            send(packet);
            return receive();
        }

        @Override
        void close() throws IOException;
    }

    static final class UdpClient implements Client {
        private final DatagramSocket socket = new DatagramSocket(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
        private InetSocketAddress peer;

        UdpClient(int port) throws IOException {
            socket.setSoTimeout(5000);
            peer = new InetSocketAddress(InetAddress.getLoopbackAddress(), port);
        }

        @Override
        public void send(byte[] packet) throws IOException {
            socket.send(new DatagramPacket(packet, packet.length, peer));
        }

        @Override
        public byte[] receive() throws IOException {
            DatagramPacket d = new DatagramPacket(new byte[70000], 70000);
            socket.receive(d);
            peer = (InetSocketAddress) d.getSocketAddress();  // the transfer's own port from the first answer on
            return Arrays.copyOfRange(d.getData(), d.getOffset(), d.getOffset() + d.getLength());
        }

        @Override
        public void close() {
            socket.close();
        }
    }

    static final class TcpClient implements Client {
        private final Socket socket = new Socket();
        private final DataInputStream in;

        TcpClient(int port) throws IOException {
            socket.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 5000);
            socket.setSoTimeout(5000);
            in = new DataInputStream(socket.getInputStream());
        }

        @Override
        public void send(byte[] packet) throws IOException {
            socket.getOutputStream().write(StftpService.frame(packet));
        }

        @Override
        public byte[] receive() throws IOException {
            byte[] p = new byte[in.readUnsignedShort()];
            in.readFully(p);
            return p;
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    Client client(Transfer.Transport transport) throws IOException {
        return transport == Transfer.Transport.TFTP ? new UdpClient(sim.tftpPort()) : new TcpClient(sim.stftpPort());
    }

    static byte[] randomBytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    static byte[] data(int block, byte[] file) {
        int off = (block - 1) * BLOCK;
        return Packets.data(Packets.DATA, block, file, off, Math.min(BLOCK, file.length - off));
    }

    /** The upload's temporary files in the directory. */
    List<Path> temporaries() throws IOException {
        try (Stream<Path> s = Files.list(dir)) {
            return s.filter(p -> p.getFileName().toString().startsWith(".part-")).toList();
        }
    }

    @ParameterizedTest
    @EnumSource(Transfer.Transport.class)
    void anUploadIsOnDiskAsItArrives(Transfer.Transport transport) throws Exception {
        Files.write(dir.resolve("cfg.bin"), "old".getBytes());
        byte[] file = randomBytes(3 * BLOCK + 100, 1);
        try (Client c = client(transport)) {
            assertArrayEquals(Packets.ack(0), c.exchange(Packets.request(Packets.WRQ, "cfg.bin", "octet")));
            for (int block = 1; block <= 3; block++) {
                assertArrayEquals(Packets.ack(block), c.exchange(data(block, file)));
                // Each acknowledged block is already in the file beside the target, the old copy untouched.
                List<Path> parts = temporaries();
                assertEquals(1, parts.size(), parts::toString);
                assertArrayEquals(Arrays.copyOf(file, block * BLOCK), Files.readAllBytes(parts.get(0)));
                assertArrayEquals("old".getBytes(), Files.readAllBytes(dir.resolve("cfg.bin")));
            }
            assertArrayEquals(Packets.ack(4), c.exchange(data(4, file)));
        }
        Transfer t = sim.awaitTransfer("cfg.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.toString());
        assertArrayEquals(file, Files.readAllBytes(dir.resolve("cfg.bin")));
        assertEquals(List.of(), temporaries());
        assertEquals(file.length, t.bytes());
        assertEquals(0, t.data().length, "no copy of the file kept without transcripts");
    }

    @ParameterizedTest
    @EnumSource(Transfer.Transport.class)
    void aReadTakesEachBlockFromTheFileWhenItSendsIt(Transfer.Transport transport) throws Exception {
        byte[] file = randomBytes(3 * BLOCK + 7, 2);
        Path path = dir.resolve("cfg.bin");
        Files.write(path, file);
        byte[] changed = randomBytes(BLOCK + 7, 3);
        try (Client c = client(transport)) {
            assertArrayEquals(data(1, file), c.exchange(Packets.request(Packets.RRQ, "cfg.bin", "octet")));
            // After DATA 1 the file changes in place: a controller that had read it whole would send the old bytes.
            try (FileChannel ch = FileChannel.open(path, StandardOpenOption.WRITE)) {
                ch.write(ByteBuffer.wrap(changed), 2L * BLOCK);
            }
            System.arraycopy(changed, 0, file, 2 * BLOCK, changed.length);
            for (int block = 1; block <= 3; block++) assertArrayEquals(data(block + 1, file), c.exchange(Packets.ack(block)));
            c.send(Packets.ack(4));
        }
        Transfer t = sim.awaitTransfer("cfg.bin", WAIT);
        assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.toString());
        assertEquals(file.length, t.bytes());
        assertEquals(0, t.data().length, "no copy of the file kept without transcripts");
    }
}
