package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.net.BindException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The library's clients against one simulated controller on its own ports (the suite runs in a
 * private network namespace), many at once, as a fleet rehearsal from one machine does.
 */
class SimulatedControllerScaleTest {
    static final int CLIENTS = 32;
    static final int ROUND_TRIPS = 20;
    /**
     * Under the library's 5 s resend time-out: a round trip this long waited for a lost packet.
     * Not a speed target: on two cores shared with other test stages a round trip that lost
     * nothing has taken 2.5 s.
     */
    static final long BOUND_MILLIS = 4500;

    @TempDir Path dir;

    /**
     * 32 TFTP and 32 STFTP clients from one address, 20 round trips each (a write, then a read of
     * it), twice in a row: none is turned away and none waits for a resend.
     */
    @Test
    void manyClientsAtOnceAreServedWithoutStalls() throws Exception {
        NativeLibrary.load();
        java.util.concurrent.atomic.AtomicInteger otherwise = new java.util.concurrent.atomic.AtomicInteger();
        SimulatedController.Builder b = SimulatedController.builder().directory(dir).address6(null)
                .transcripts(false).retainTransfers(10).maxClientsPerAddress(CLIENTS).maxClientsPerUser(CLIENTS).onFinished(t -> {
                    if (t.outcome() != Transfer.Outcome.COMPLETED) otherwise.incrementAndGet();
                });
        try (SimulatedController sim = start(b)) {
            for (int run = 1; run <= 2; run++) {
                List<Long> millis = rehearse();
                long worst = millis.get(millis.size() - 1);
                System.out.printf("run %d: %d round trips, median %d ms, worst %d ms%n", run, millis.size(),
                        millis.get(millis.size() / 2), worst);
                assertEquals(2 * CLIENTS * ROUND_TRIPS, millis.size());
                assertTrue(worst < BOUND_MILLIS, "run " + run + ": a round trip took " + worst + " ms");
                assertEquals(0, otherwise.get(), () -> "transfers that did not complete, the last: " + sim.transfers());
            }
        }
    }

    /** Every client's round trips; their times in ms, sorted. */
    private static List<Long> rehearse() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(2 * CLIENTS);
        try {
            List<Future<long[]>> clients = new ArrayList<>();
            for (int i = 0; i < 2 * CLIENTS; i++) {
                boolean udp = i % 2 == 0;
                String name = (udp ? "t" : "s") + i + ".bin";
                byte[] data = new byte[1500 + i];
                new Random(i).nextBytes(data);
                clients.add(pool.submit(() -> {
                    long[] times = new long[ROUND_TRIPS];
                    for (int r = 0; r < ROUND_TRIPS; r++) {
                        long t0 = System.nanoTime();
                        byte[] got;
                        if (udp) {
                            KQControllerTools.tftpSend("127.0.0.1", name, data);
                            got = KQControllerTools.tftpRecv("127.0.0.1", name);
                        } else {
                            KQControllerTools.stftpSend(false, false, false, "127.0.0.1", name, data);
                            got = KQControllerTools.stftpRecv(false, false, false, "127.0.0.1", name);
                        }
                        times[r] = (System.nanoTime() - t0) / 1_000_000;
                        assertArrayEquals(data, got, name);
                    }
                    return times;
                }));
            }
            List<Long> all = new ArrayList<>();
            for (Future<long[]> f : clients) {
                for (long t : f.get(120, TimeUnit.SECONDS)) all.add(t);
            }
            all.sort(null);
            return all;
        } finally {
            pool.shutdownNow();
        }
    }

    /** Starts on the fixed ports, waiting a moment while the previous test's controller still holds them. */
    private static SimulatedController start(SimulatedController.Builder b) throws Exception {
        for (int attempt = 1;; attempt++) {
            try {
                return b.start();
            } catch (BindException e) {
                if (attempt == 50) throw e;
                Thread.sleep(50);
            }
        }
    }
}
