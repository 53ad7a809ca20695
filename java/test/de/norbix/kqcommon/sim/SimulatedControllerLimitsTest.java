package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.EnumSource;

/** What one client can take from the simulated controller: places, storage, time. */
class SimulatedControllerLimitsTest {
    static final Duration WAIT = Duration.ofSeconds(10);
    static final InetAddress LOOPBACK = InetAddress.getLoopbackAddress();

    @TempDir Path dir;

    private SimulatedController.Builder both() {
        return SimulatedController.builder().directory(dir).tftpPort(0).stftpPort(0).address6(null)
                .linger(Duration.ofMillis(100));
    }

    /**
     * Two clients hold both STFTP places: the third is turned away, while TFTP, whose places are
     * its own, still serves; a place that frees is taken again.
     */
    @Test
    void turnsAwayClientsBeyondTheCap() throws Exception {
        Files.write(dir.resolve("f.bin"), new byte[] {1, 2, 3});
        try (SimulatedController sim = both().maxClients(2).start()) {
            SimulatedStftpTest.Client first = new SimulatedStftpTest.Client(sim);
            try (SimulatedStftpTest.Client second = new SimulatedStftpTest.Client(sim)) {
                // Both are being served (each waits for its request) once both are recorded.
                awaitRecorded(sim, 2);
                assertTrue(second.socket.isConnected());
                try (SimulatedStftpTest.Client third = new SimulatedStftpTest.Client(sim)) {
                    assertArrayEquals(SimulatedController.tooManyClients(), third.readFrame());
                    assertNull(third.readFrame(), "closed after the ERROR");
                }
                try (SimulatedTftpTest.Client udp = new SimulatedTftpTest.Client(sim.tftpPort())) {
                    assertArrayEquals(new byte[] {1, 2, 3}, udp.read("f.bin"));
                }
                first.close();
                Transfer gone = sim.awaitTransfers(t -> t.client().getPort() == first.socket.getLocalPort(), 1, WAIT)
                        .get(0);
                assertTrue(gone.awaitClosed(WAIT), "its place is given back when it is closed");
                try (SimulatedStftpTest.Client again = new SimulatedStftpTest.Client(sim)) {
                    assertArrayEquals(new byte[] {1, 2, 3}, again.read("f.bin", false, 512));
                }
            }
            List<Transfer> away = sim.awaitTransfers(
                    t -> t.detail().startsWith("too many clients"), 1, WAIT);
            assertEquals(1, away.size());
            for (Transfer t : away) assertEquals(Transfer.Outcome.REFUSED, t.outcome(), t.toString());
        }
    }

    /**
     * Two clients from 127.0.0.1 hold their address's two places (of ten): a third from there is
     * turned away, one from 127.0.0.2 is served; over each transport.
     */
    @ParameterizedTest
    @EnumSource(Transfer.Transport.class)
    void capsTheClientsOfOneAddress(Transfer.Transport transport) throws Exception {
        Files.write(dir.resolve("f.bin"), new byte[] {1, 2, 3});
        try (SimulatedController sim = both().maxClients(10).maxClientsPerAddress(2).start()) {
            List<Holder> holding = List.of(new Holder(sim, transport, LOOPBACK), new Holder(sim, transport, LOOPBACK));
            awaitRecorded(sim, 2);
            try (Holder third = new Holder(sim, transport, LOOPBACK)) {
                assertArrayEquals(SimulatedController.tooManyClients(), third.answer());
            }
            try (Holder other = new Holder(sim, transport, InetAddress.getByName("127.0.0.2"))) {
                assertArrayEquals(Packets.data(1, new byte[] {1, 2, 3}), other.answer());
            }
            Transfer away = sim.awaitTransfers(t -> t.outcome() == Transfer.Outcome.REFUSED, 1, WAIT).get(0);
            assertEquals("too many clients from 127.0.0.1 (2 at once)", away.detail());
            for (Holder h : holding) h.close();
        }
    }

    /**
     * Another local user floods the controller with idle clients, 16 from 127.0.0.1 (its
     * address's share) or 256 each from an address of its own (every place): that user's clients
     * take its own share alone (16 at one controller address), and this VM's user, also at
     * 127.0.0.1, is still served; over each transport.
     */
    @ParameterizedTest(name = "{0}: {1} from {2}")
    @CsvSource({"TFTP, 16, one", "TFTP, 256, spread", "STFTP, 16, one", "STFTP, 256, spread"})
    void oneLocalUserDoesNotLockOutAnother(Transfer.Transport transport, int count, String from) throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(Files.isReadable(Path.of("/proc/net/tcp")), "Linux's socket tables");
        org.junit.jupiter.api.Assumptions.assumeTrue("0".equals(String.valueOf(Files.getAttribute(dir, "unix:uid"))),
                "running as another uid takes root");
        Files.write(dir.resolve("f.bin"), new byte[] {1, 2, 3});
        Path jars = Files.createTempDirectory(Path.of(System.getProperty("java.io.tmpdir")), "kqsim-flood-");
        Process flood = null;
        try (SimulatedController sim = both().retransmitTimeout(Duration.ofSeconds(30)).start()) {
            Files.setAttribute(jars, "unix:mode", 0755);
            List<String> classPath = new java.util.ArrayList<>();
            for (Class<?> c : List.of(FloodClient.class, SimulatedController.class)) {
                Path jar = Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI());
                Path copy = jars.resolve(jar.getFileName());
                if (!Files.exists(copy)) Files.setAttribute(Files.copy(jar, copy), "unix:mode", 0644);
                classPath.add(copy.toString());
            }
            int port = transport == Transfer.Transport.TFTP ? sim.tftpPort() : sim.stftpPort();
            flood = new ProcessBuilder("setpriv", "--reuid=4242", "--regid=4242", "--clear-groups",
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-XX:-UsePerfData",
                    "-cp", String.join(java.io.File.pathSeparator, classPath), FloodClient.class.getName(),
                    transport.name(), String.valueOf(port), String.valueOf(count), from)
                    .directory(new java.io.File("/")).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            java.io.BufferedReader said = new java.io.BufferedReader(
                    new java.io.InputStreamReader(flood.getInputStream(), java.nio.charset.StandardCharsets.US_ASCII));
            assertEquals("holding", said.readLine());
            awaitRecorded(sim, count);
            List<Transfer> theirs = sim.transfers();
            try (Holder mine = new Holder(sim, transport, LOOPBACK)) {
                assertArrayEquals(Packets.data(1, new byte[] {1, 2, 3}), mine.answer());
            }
            List<Transfer> away = theirs.stream().filter(t -> t.outcome() == Transfer.Outcome.REFUSED).toList();
            assertEquals(count - 16, away.size(), () -> "served: " + (theirs.size() - away.size()));
            for (Transfer t : away) assertEquals("too many clients of uid 4242 (16 at once)", t.detail());
        } finally {
            if (flood != null) {
                flood.getOutputStream().close();
                if (!flood.waitFor(10, java.util.concurrent.TimeUnit.SECONDS)) flood.destroyForcibly().waitFor();
            }
            try (Stream<Path> files = Files.walk(jars)) {
                for (Path p : (Iterable<Path>) files.sorted(java.util.Comparator.reverseOrder())::iterator) Files.delete(p);
            }
        }
    }

    /** A client that asks for f.bin and then keeps its place, from {@code from}, over TFTP or STFTP. */
    private static final class Holder implements AutoCloseable {
        final java.io.Closeable socket;
        final java.util.concurrent.Callable<byte[]> answer;

        Holder(SimulatedController sim, Transfer.Transport transport, InetAddress from) throws IOException {
            byte[] rrq = Packets.request(Packets.RRQ, "f.bin", "octet");
            if (transport == Transfer.Transport.TFTP) {
                java.net.DatagramSocket udp = new java.net.DatagramSocket(new InetSocketAddress(from, 0));
                socket = udp;
                udp.setSoTimeout(5000);
                udp.send(new DatagramPacket(rrq, rrq.length, new InetSocketAddress(sim.address(), sim.tftpPort())));
                answer = () -> {
                    DatagramPacket d = new DatagramPacket(new byte[600], 600);
                    udp.receive(d);
                    return SimulatedTftpTest.Client.bytes(d);
                };
            } else {
                java.net.Socket tcp = new java.net.Socket();
                socket = tcp;
                tcp.bind(new InetSocketAddress(from, 0));
                tcp.connect(new InetSocketAddress(sim.address(), sim.stftpPort()), 5000);
                tcp.setSoTimeout(5000);
                java.io.DataInputStream in = new java.io.DataInputStream(tcp.getInputStream());
                tcp.getOutputStream().write(StftpService.frame(rrq));
                answer = () -> {
                    byte[] p = new byte[in.readUnsignedShort()];
                    in.readFully(p);
                    return p;
                };
            }
        }

        byte[] answer() throws Exception {
            return answer.call();
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    /**
     * A finished TFTP transfer gives its place back at once: the only place is free again while
     * the transfer still lingers, and a new request from the same port (its system gave the port
     * out again) is a new transfer, not a repeat for the lingering one to drop.
     */
    @Test
    void aFinishedTftpTransferHoldsNoPlace() throws Exception {
        Files.write(dir.resolve("f.bin"), new byte[] {1, 2, 3});
        try (SimulatedController sim = both().stftp(false).maxClients(1).linger(Duration.ofSeconds(30)).start();
             SimulatedTftpTest.Client c = new SimulatedTftpTest.Client(sim.tftpPort())) {
            for (int i = 0; i < 2; i++) {
                c.transferPort = null;
                assertArrayEquals(new byte[] {1, 2, 3}, c.read("f.bin"), "read " + i);
                sim.awaitTransfers(i + 1, WAIT);
            }
            try (SimulatedTftpTest.Client other = new SimulatedTftpTest.Client(sim.tftpPort())) {
                assertArrayEquals(new byte[] {1, 2, 3}, other.read("f.bin"));
            }
            // The controller may take the last ACK a moment after the client sent it.
            for (Transfer t : sim.awaitTransfers(3, WAIT)) assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
        }
    }

    /** A transfer that moves less than the least rate in a window is ended at the window's end. */
    @ParameterizedTest
    @EnumSource(Transfer.Transport.class)
    void aTransferTooSlowIsEnded(Transfer.Transport transport) throws Exception {
        Files.write(dir.resolve("f.bin"), new byte[100_000]);
        try (SimulatedController sim = both().minimumRate(10_000, Duration.ofMillis(300)).start();
             Holder slow = new Holder(sim, transport, LOOPBACK)) {
            // It takes the first block and never acknowledges it: 512 bytes in 300 ms.
            assertEquals(Packets.DATA, Packets.opcode(slow.answer()));
            Transfer t = sim.awaitTransfers(1, WAIT).get(0);
            assertEquals(Transfer.Outcome.TIMED_OUT, t.outcome(), t.transcript());
            assertEquals("slower than 10000 bytes/s over 300 ms", t.detail());
        }
    }

    private static void awaitRecorded(SimulatedController sim, int count) throws InterruptedException {
        assertEquals(count, sim.awaitStarted(t -> true, count, WAIT).size());
    }

    /** An upload up to the cap is stored; one byte more is answered ERROR 3 and leaves nothing behind. */
    @ParameterizedTest(name = "{0} bytes over {1}")
    @CsvSource({"1000, STFTP", "1001, STFTP", "1000, TFTP", "1001, TFTP"})
    void refusesUploadsPastTheSizeCap(int size, Transfer.Transport transport) throws Exception {
        byte[] data = new byte[size];
        new Random(size).nextBytes(data);
        try (SimulatedController sim = both().maxFileSize(1000).start()) {
            byte[] last = transport == Transfer.Transport.STFTP ? uploadStftp(sim, data) : uploadTftp(sim, data);
            Transfer t = sim.awaitTransfer("up.bin", WAIT);
            if (size <= 1000) {
                assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
                assertArrayEquals(data, Files.readAllBytes(dir.resolve("up.bin")));
            } else {
                assertArrayEquals(Packets.error(Packets.DISK_FULL), last, Packets.describe(last));
                assertEquals("Disk full or allocation exceeded", Packets.errorText(Packets.DISK_FULL));
                assertEquals(Transfer.Outcome.REFUSED, t.outcome(), t.transcript());
                assertTrue(t.awaitClosed(WAIT));
                try (Stream<Path> left = Files.list(dir)) {
                    assertEquals(List.of(), left.toList(), "nothing stored");
                }
            }
        }
    }

    /** Sends {@code data} in 512-byte blocks as long as the controller acknowledges; its last answer. */
    private static byte[] uploadStftp(SimulatedController sim, byte[] data) throws IOException {
        try (SimulatedStftpTest.Client c = new SimulatedStftpTest.Client(sim)) {
            c.writeFrame(Packets.request(Packets.WRQ, "up.bin", "octet"));
            byte[] answer = c.readFrame();
            for (int block = 1, off = 0; Packets.opcode(answer) == Packets.ACK && off <= data.length; block++) {
                int n = Math.min(512, data.length - off);
                c.writeFrame(Packets.data(Packets.DATA, block, data, off, n));
                answer = c.readFrame();
                off += n;
                if (n < 512) break;
            }
            return answer;
        }
    }

    private static byte[] uploadTftp(SimulatedController sim, byte[] data) throws IOException {
        try (SimulatedTftpTest.Client c = new SimulatedTftpTest.Client(sim.tftpPort())) {
            c.send(Packets.request(Packets.WRQ, "up.bin", "octet"), c.server);
            DatagramPacket d = c.receive();
            InetSocketAddress port = (InetSocketAddress) d.getSocketAddress();
            byte[] answer = SimulatedTftpTest.Client.bytes(d);
            for (int block = 1, off = 0; Packets.opcode(answer) == Packets.ACK && off <= data.length; block++) {
                int n = Math.min(512, data.length - off);
                c.send(Packets.data(Packets.DATA, block, data, off, n), port);
                answer = SimulatedTftpTest.Client.bytes(c.receive());
                off += n;
                if (n < 512) break;
            }
            return answer;
        }
    }

    /**
     * A client that sends one byte at a time, each well within the idle time, is still ended: by
     * the idle bound on a whole frame, or by the bound on the whole transfer.
     */
    @ParameterizedTest(name = "{2}")
    @CsvSource({
        "300, 3600000, nothing from the client for the idle time",
        "3600000, 500, longer than the transfer time limit",
    })
    void aTrickleDoesNotKeepTheConnection(long idleMillis, long totalMillis, String why) throws Exception {
        try (SimulatedController sim = both().tftp(false).idleTimeout(Duration.ofMillis(idleMillis))
                .transferTimeout(Duration.ofMillis(totalMillis)).start();
             SimulatedStftpTest.Client c = new SimulatedStftpTest.Client(sim)) {
            byte[] request = Packets.request(Packets.RRQ, "slow-client.bin", "octet");
            byte[] frame = StftpService.frame(request);
            boolean closed = false;
            for (int i = 0; i < frame.length - 1 && !closed; i++) {
                try {
                    c.out.write(frame[i]);
                    c.out.flush();
                    // The behaviour under test: a client that sends a byte every 100 ms.
                    Thread.sleep(100);
                } catch (IOException e) {
                    closed = true;
                }
            }
            assertTrue(closed, "the controller closed while the client still sent");
            Transfer t = sim.awaitTransfers(1, WAIT).get(0);
            assertEquals(Transfer.Outcome.TIMED_OUT, t.outcome(), t.transcript());
            assertEquals(why, t.detail());
            assertNull(t.request());
        }
    }
}
