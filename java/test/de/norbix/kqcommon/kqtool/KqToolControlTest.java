package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * kqtool's transfers under their control, against small peers of the test's own that behave as
 * the simulated controller does not: one that trickles every frame, one that never stops sending.
 */
class KqToolControlTest {
    @TempDir Path local;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    /**
     * An STFTP controller that answers every connection with one byte every 400 ms, so no frame is
     * ever whole within a second; it counts the connections open at once and the ERROR frames it got.
     */
    static final class TricklingPeer implements AutoCloseable {
        final ServerSocket server = new ServerSocket();
        private final Object lock = new Object();
        private int open; // guarded by lock
        final AtomicInteger most = new AtomicInteger();
        final AtomicInteger accepted = new AtomicInteger();
        final AtomicInteger errors = new AtomicInteger();

        TricklingPeer(String address) throws IOException {
            server.bind(new InetSocketAddress(address, 57007));
            daemon(() -> {
                while (true) {
                    Socket s;
                    try {
                        s = server.accept();
                    } catch (IOException e) {
                        return;
                    }
                    accepted.incrementAndGet();
                    // The client closed its last connection before this one; let this peer's reader
                    // of it see the close (an attempt left running holds on for seconds).
                    try {
                        awaitNoneOpen(500);
                    } catch (InterruptedException e) {
                        return;
                    }
                    synchronized (lock) {
                        most.accumulateAndGet(++open, Math::max);
                    }
                    daemon(() -> read(s));
                    daemon(() -> trickle(s));
                }
            });
        }

        /** Frames until the client closes: an ERROR is opcode 5. */
        private void read(Socket s) {
            try (s; InputStream in = s.getInputStream()) {
                while (true) {
                    byte[] head = in.readNBytes(4);
                    if (head.length < 4) break;
                    if (head[2] == 0 && head[3] == 5) errors.incrementAndGet();
                    int rest = ((head[0] & 255) << 8 | (head[1] & 255)) - 2;
                    if (rest < 0 || in.readNBytes(rest).length < rest) break;
                }
            } catch (IOException e) {
                // closed
            }
            synchronized (lock) {
                open--;
                lock.notifyAll();
            }
        }

        /** Whether every connection is closed, or is within {@code millis}. */
        boolean awaitNoneOpen(long millis) throws InterruptedException {
            long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(millis);
            synchronized (lock) {
                while (open > 0) {
                    long left = end - System.nanoTime();
                    if (left <= 0) return false;
                    TimeUnit.NANOSECONDS.timedWait(lock, left);
                }
                return true;
            }
        }

        /** ACK 0 as a frame, a byte at a time; at most 150 bytes (a minute), until the client closes. */
        private void trickle(Socket s) {
            byte[] ack = {0, 4, 0, 4, 0, 0};
            try {
                OutputStream out = s.getOutputStream();
                for (int i = 0; i < 150 && !s.isClosed(); i++) {
                    out.write(ack[i % ack.length]);
                    out.flush();
                    // The behaviour under test: a byte every 400 ms, so no frame is whole within a second.
                    Thread.sleep(400);
                }
            } catch (IOException | InterruptedException e) {
                // the client is gone
            }
        }

        @Override
        public void close() throws IOException {
            server.close();
        }
    }

    static void daemon(Runnable r) {
        Thread t = new Thread(r, "test-peer");
        t.setDaemon(true);
        t.start();
    }

    /**
     * --timeout is each transfer's deadline: the native call ends there, the controller is sent its
     * ERROR and the connection closed, so a retry never runs beside the attempt it follows.
     */
    @Test
    void pushWithATimeoutAndRetriesHoldsOneConnectionAtATimeAndNoneAfter() throws Exception {
        Path hosts = local.resolve("hosts");
        Files.writeString(hosts, "127.0.2.10\n");
        try (TricklingPeer peer = new TricklingPeer("127.0.2.10")) {
            ToolRun r = ToolRun.of("push", "--timeout", "1", "--retries", "5", "--retry-wait", "0", hosts.toString(),
                    "trickled.bin", "/etc/hostname");
            assertEquals(1, r.code(), r.out() + r.err());
            assertTrue(r.out().contains("127.0.2.10: FAILED after 6 attempts: not done within 1 s (--timeout)"), r.out());
            assertTrue(peer.awaitNoneOpen(1000), "no connection left open");
            assertEquals(6, peer.accepted.get());
            assertEquals(1, peer.most.get(), "connections open at once");
            assertEquals(6, peer.errors.get(), "an ERROR for every attempt");
        }
    }

    /** A TFTP controller that answers a read with 512-byte blocks for ever (at most 100 000, or 2 s without an ACK). */
    static final class EndlessPeer implements AutoCloseable {
        final DatagramSocket requests;
        final AtomicInteger blocks = new AtomicInteger();
        final AtomicInteger errors = new AtomicInteger();
        /** Counted down by the client's ERROR. */
        final CountDownLatch errorSeen = new CountDownLatch(1);

        EndlessPeer(String address) throws IOException {
            requests = new DatagramSocket(new InetSocketAddress(address, 69));
            daemon(() -> {
                try (DatagramSocket transfer = new DatagramSocket(new InetSocketAddress(address, 0))) {
                    DatagramPacket rrq = new DatagramPacket(new byte[600], 600);
                    requests.receive(rrq);
                    transfer.setSoTimeout(2000);
                    DatagramPacket in = new DatagramPacket(new byte[600], 600);
                    for (int block = 1; block <= 100_000; block++) {
                        byte[] data = new byte[4 + 512];
                        data[1] = 3;
                        data[2] = (byte) (block >> 8);
                        data[3] = (byte) block;
                        transfer.send(new DatagramPacket(data, data.length, rrq.getSocketAddress()));
                        blocks.incrementAndGet();
                        transfer.receive(in);
                        if (in.getData()[1] == 5) {
                            errors.incrementAndGet();
                            errorSeen.countDown();
                            return;
                        }
                    }
                } catch (SocketTimeoutException e) {
                    // the client stopped answering
                } catch (IOException e) {
                    // closed
                }
            });
        }

        @Override
        public void close() {
            requests.close();
        }
    }

    /** --max-size ends a receive from a controller that never stops, at the limit, while the data arrives. */
    @Test
    void recvFromAnEndlessControllerStopsAtTheLimit() throws Exception {
        Path target = local.resolve("endless.bin");
        try (EndlessPeer peer = new EndlessPeer("127.0.2.11")) {
            ToolRun r = ToolRun.of("recv", "--udp", "--max-size", "64K", "127.0.2.11", "endless.bin", target.toString());
            assertEquals(1, r.code(), r.err());
            assertEquals("kqtool: recv endless.bin from 127.0.2.11 (TFTP/UDP): transfer stopped at its size limit of"
                    + " 65536 bytes (--max-size)", r.firstError());
            assertTrue(peer.errorSeen.await(1, TimeUnit.SECONDS), "the controller was sent an ERROR");
            assertEquals(1, peer.errors.get(), "one ERROR");
            assertTrue(peer.blocks.get() <= 65536 / 512 + 1, peer.blocks + " blocks sent");
        }
        assertFalse(Files.exists(target));
        try (var files = Files.list(local)) {
            assertEquals(0, files.count(), "no temporary file left");
        }
    }
}
