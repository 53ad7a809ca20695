package de.norbix.kqcommon.transfer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.FailureKind;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import de.norbix.kqcommon.tools.Transport;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.net.ConnectException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Future;
import java.util.concurrent.CancellationException;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * ControllerTransfer on real sockets against small test-local STFTP peers: a silent one (cancel
 * from another thread, a future's cancel), one that stops reading (the deadline of a send blocked
 * in its socket), an endless one (the size limit), and none at all (the connect's reason). The
 * deadline in each phase of each transfer is the native behaviour tables' (on the fake clock);
 * here the tests wait for the peer's own events (a latch), never for a guessed time.
 */
class ControllerTransferTest {
    static final String HOST = "127.0.0.1";
    static final long STOP_BOUND_MS = 200;

    @BeforeAll
    static void load() throws Exception {
        NativeLibrary.load();
        KQControllerTools.init();
    }

    /** An STFTP peer on port 57007, one connection at a time, each served by `serve`. */
    static final class Peer implements AutoCloseable {
        interface Serve {
            void run(DataInputStream in, DataOutputStream out) throws IOException;
        }

        final ServerSocket server;
        final Thread thread;
        final AtomicLong dataSent = new AtomicLong();
        /** Counted down by the first frame from the library (its request). */
        final CountDownLatch requested = new CountDownLatch(1);
        /** Counted down by an ERROR frame from the library. */
        final CountDownLatch errorSeen = new CountDownLatch(1);
        /** Counted down by close(): what waits for the end of the test may stop. */
        final CountDownLatch closing = new CountDownLatch(1);

        Peer(Serve serve) throws IOException {
            server = new ServerSocket();
            server.setReuseAddress(true);
            server.bind(new java.net.InetSocketAddress(InetAddress.getByName(HOST), 57007));
            thread = new Thread(() -> {
                while (!server.isClosed()) {
                    try (Socket s = server.accept()) {
                        serve.run(new DataInputStream(s.getInputStream()), new DataOutputStream(s.getOutputStream()));
                    } catch (IOException ignored) {
                        // the next connection, or the end
                    }
                }
            });
            thread.setDaemon(true);
            thread.start();
        }

        // Reads one frame's packet.
        byte[] frame(DataInputStream in) throws IOException {
            byte[] p = new byte[in.readUnsignedShort()];
            in.readFully(p);
            requested.countDown();
            if (p.length >= 2 && ((p[0] & 0xff) << 8 | (p[1] & 0xff)) == 5) errorSeen.countDown();
            return p;
        }

        @Override
        public void close() throws IOException {
            closing.countDown();
            server.close();
            try {
                thread.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    // Reads the request, then nothing more is answered; what the library sends after is read.
    static Peer silent() throws IOException {
        Peer[] self = new Peer[1];
        self[0] = new Peer((in, out) -> {
            self[0].frame(in);
            while (true) self[0].frame(in);
        });
        return self[0];
    }

    // Serves full 512-byte blocks for ever, each after the ACK of the one before; counts them.
    static Peer endless() throws IOException {
        Peer[] self = new Peer[1];
        self[0] = new Peer((in, out) -> {
            self[0].frame(in);
            byte[] block = new byte[4 + 512];
            block[1] = 3;
            for (int n = 1;; n++) {
                block[2] = (byte) (n >> 8);
                block[3] = (byte) n;
                out.writeShort(block.length);
                out.write(block);
                out.flush();
                self[0].dataSent.addAndGet(512);
                if (self[0].frame(in)[1] != 4) return;  // an ERROR instead of the ACK
            }
        });
        return self[0];
    }

    // Acknowledges the request and the first `blocks` blocks at once, then reads nothing more
    // until the connection ends: the library's DATA fills the socket's buffers and its send blocks.
    static Peer acknowledgingUnread(int blocks) throws IOException {
        Peer[] self = new Peer[1];
        self[0] = new Peer((in, out) -> {
            self[0].frame(in);
            for (int n = 0; n <= blocks; n++) {
                out.write(new byte[] {0, 4, 0, 4, (byte) (n >> 8), (byte) n});
            }
            out.flush();
            // Unread until the test ends (a minute at most); the library's close is seen only then.
            try {
                self[0].closing.await(60, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        return self[0];
    }

    Peer peer;

    @AfterEach
    void stopPeer() throws Exception {
        if (peer != null) peer.close();
    }

    static long millisSince(long start) {
        return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
    }

    @Test
    void cancelFromAnotherThreadEndsAWaitWithin200msAndTellsTheController() throws Exception {
        peer = silent();
        ControllerTransfer transfer = new ControllerTransfer();
        ExecutorService other = Executors.newSingleThreadExecutor();
        long[] cancelledAt = new long[1];
        Future<Boolean> requestCame = other.submit(() -> {
            // Cancelled while the library waits for the answer to its request.
            boolean came = peer.requested.await(10, TimeUnit.SECONDS);
            cancelledAt[0] = System.nanoTime();
            transfer.cancel();
            return came;
        });
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> transfer.receive(Transport.stftp(), HOST, "cfg"));
        long late = millisSince(cancelledAt[0]);
        other.shutdown();
        assertTrue(requestCame.get(), "cancelled once the request came");
        assertTrue(e.getMessage().contains("cancelled"), e.getMessage());
        assertEquals(FailureKind.CANCELLED, e.kind());
        assertTrue(late <= STOP_BOUND_MS, "ended " + late + " ms after the cancel");
        assertTrue(peer.errorSeen.await(5, TimeUnit.SECONDS), "the ERROR frame reached the controller");
        assertThrows(IllegalStateException.class, () -> transfer.receive(Transport.stftp(), HOST, "cfg"));
    }

    @Test
    void aFuturesCancelCancelsTheNativeTransfer() throws Exception {
        peer = silent();
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            ControllerTransfer transfer = new ControllerTransfer();
            CompletableFuture<byte[]> f = transfer.receiveAsync(Transport.stftp().largeBlocks(), HOST, "cfg", pool);
            assertTrue(peer.requested.await(10, TimeUnit.SECONDS), "the request came");
            long start = System.nanoTime();
            f.cancel(true);
            assertThrows(CancellationException.class, f::join);
            // The native call has ended when the pool's one thread is free again.
            pool.submit(() -> null).get(5, TimeUnit.SECONDS);
            long late = millisSince(start);
            assertTrue(late <= STOP_BOUND_MS, "the pool's thread came back " + late + " ms after the cancel");
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void theDeadlineEndsASendBlockedInTheSocket() throws Exception {
        byte[] file = new byte[64 << 20];
        peer = acknowledgingUnread(file.length / 16380);
        long start = System.nanoTime();
        KQControllerConfigWriteException e = assertThrows(KQControllerConfigWriteException.class,
                () -> new ControllerTransfer().deadline(Duration.ofSeconds(2))
                        .send(Transport.stftp().largeBlocks(), HOST, "cfg", file));
        long took = millisSince(start);
        assertEquals("transfer deadline passed", e.getMessage());
        assertEquals(FailureKind.DEADLINE, e.kind());
        assertTrue(took <= 2000 + 3 * STOP_BOUND_MS, "took " + took + " ms");
    }

    @Test
    void theLimitStopsAnEndlessControllerAtTheLimitAndOneBlock() throws Exception {
        peer = endless();
        long limit = 100_000;
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().maxBytes(limit).receive(Transport.stftp(), HOST, "cfg"));
        assertEquals("transfer stopped at its size limit of 100000 bytes", e.getMessage());
        assertEquals(FailureKind.SIZE_LIMIT, e.kind());
        assertEquals(-1, e.controllerErrorCode());
        assertTrue(peer.dataSent.get() <= limit + 512, peer.dataSent.get() + " bytes sent");
    }

    @Test
    void sixteenThreadsEachWithItsControlOneCancelledTheOthersUnaffected(@TempDir Path dir) throws Exception {
        peer = silent();
        SimulatedController sim = TransferTesting.start(SimulatedController.builder().directory(dir).stftp(false));
        try {
            ExecutorService pool = Executors.newFixedThreadPool(16);
            try {
                ControllerTransfer stuck = new ControllerTransfer();
                Future<?> cancelled = pool.submit(() -> stuck.receive(Transport.stftp(), HOST, "cfg"));
                List<Future<long[]>> others = new ArrayList<>();
                for (int t = 0; t < 15; t++) {
                    byte[] file = TransferTesting.contents(20_000 + t, t);
                    String name = "t" + t;
                    others.add(pool.submit(() -> {
                        long[] heard = new long[2];
                        new ControllerTransfer().onProgress((done, total) -> {
                            heard[0]++;
                            heard[1] = done;
                        }).send(Transport.udp(), HOST, name, file);
                        byte[] back = new ControllerTransfer().receive(Transport.udp(), HOST, name);
                        assertTrue(Arrays.equals(file, back), name + " came back changed");
                        return heard;
                    }));
                }
                assertTrue(peer.requested.await(10, TimeUnit.SECONDS), "the stuck one's request came");
                stuck.cancel();
                java.util.concurrent.ExecutionException e = assertThrows(java.util.concurrent.ExecutionException.class,
                        () -> cancelled.get(2, TimeUnit.SECONDS));
                assertEquals("transfer cancelled", e.getCause().getMessage());
                for (int t = 0; t < 15; t++) {
                    long[] heard = others.get(t).get(60, TimeUnit.SECONDS);
                    assertTrue(heard[0] >= 1, "the listener heard the end");
                    assertEquals(20_000 + t, heard[1], "the last call gives the whole length");
                }
            } finally {
                pool.shutdownNow();
            }
        } finally {
            sim.close();
        }
    }

    @Test
    void aListenerThatThrowsCancelsWithItsExceptionAsTheCause() throws Exception {
        peer = endless();
        IllegalStateException mine = new IllegalStateException("mine");
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().onProgress((d, t) -> {
                    throw mine;
                }).receive(Transport.stftp(), HOST, "cfg"));
        assertEquals("transfer cancelled", e.getMessage());
        assertEquals(FailureKind.CANCELLED, e.kind());
        assertEquals(mine, e.getCause());
    }

    @SuppressWarnings("unchecked")
    static <T extends Throwable> RuntimeException sneaky(Throwable t) throws T {
        throw (T) t;
    }

    @Test
    void aListenerThatThrowsAnUndeclaredCheckedExceptionCancelsWithItAsTheCause() throws Exception {
        peer = endless();
        IOException mine = new IOException("mine");
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().onProgress((d, t) -> {
                    throw ControllerTransferTest.<RuntimeException>sneaky(mine);
                }).receive(Transport.stftp(), HOST, "cfg"));
        assertEquals("transfer cancelled", e.getMessage());
        assertEquals(mine, e.getCause());
    }

    @Test
    void aListenerThatThrowsOnTheFinalCallLeavesTheTransferDoneAndItsExceptionToTheHandler(@TempDir Path dir)
            throws Exception {
        SimulatedController sim = TransferTesting.start(SimulatedController.builder().directory(dir).stftp(false));
        Thread self = Thread.currentThread();
        Thread.UncaughtExceptionHandler before = self.getUncaughtExceptionHandler();
        List<Throwable> handed = new ArrayList<>();
        self.setUncaughtExceptionHandler((thread, failure) -> handed.add(failure));
        try {
            byte[] file = TransferTesting.contents(3000, 7);
            IllegalStateException onSend = new IllegalStateException("send");
            IOException onRecv = new IOException("recv");
            // A short transfer: its one call of the listener is the final one.
            new ControllerTransfer().onProgress((d, t) -> {
                throw onSend;
            }).send(Transport.udp(), HOST, "final", file);
            byte[] back = new ControllerTransfer().onProgress((d, t) -> {
                throw ControllerTransferTest.<RuntimeException>sneaky(onRecv);
            }).receive(Transport.udp(), HOST, "final");
            assertTrue(Arrays.equals(file, back), "the file came back whole");
            assertEquals(List.of(onSend, onRecv), handed);
        } finally {
            self.setUncaughtExceptionHandler(before);
            sim.close();
        }
    }

    @Test
    void aRefusedConnectSaysSoInItsCause() {
        KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                () -> new ControllerTransfer().receive(Transport.stftp(), HOST, "cfg"));
        assertEquals("connect failed", e.getMessage());
        assertEquals(FailureKind.CONNECT_REFUSED, e.kind());
        assertInstanceOf(ConnectException.class, e.getCause());
        assertEquals("connection refused", e.getCause().getMessage());
    }

    // Takes connections into its backlog and never accepts them: once the backlog is full, a
    // connect's SYN goes unanswered.
    @Test
    void aDeadlineDuringAnUnansweredConnectNamesTheTimeWaited() throws Exception {
        try (ServerSocket full = new ServerSocket()) {
            full.bind(new java.net.InetSocketAddress(InetAddress.getByName(HOST), 57007), 1);
            List<Socket> fillers = new ArrayList<>();
            try {
                for (int i = 0; i < 8; i++) {
                    Socket s = new Socket();
                    try {
                        s.connect(full.getLocalSocketAddress(), 100);
                        fillers.add(s);
                    } catch (IOException backlogFull) {
                        s.close();
                        break;
                    }
                }
                long start = System.nanoTime();
                KQControllerConfigReadException e = assertThrows(KQControllerConfigReadException.class,
                        () -> new ControllerTransfer().deadline(Duration.ofMillis(300))
                                .receive(Transport.stftp(), HOST, "cfg"));
                long took = millisSince(start);
                assertEquals("transfer deadline passed", e.getMessage());
                assertEquals(FailureKind.DEADLINE, e.kind());
                assertInstanceOf(SocketTimeoutException.class, e.getCause());
                assertTrue(e.getCause().getMessage().matches("no answer within (29\\d|30\\d) ms"),
                        e.getCause().getMessage() + " after " + took + " ms");
            } finally {
                for (Socket s : fillers) s.close();
            }
        }
    }
}
