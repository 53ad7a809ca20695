package de.norbix.kqcommon.bench;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.Transport;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The cost of control: how late a transfer blocked on a silent controller ends after cancel()
 * and after its deadline (median and worst of N tries, real sockets), and the time of a transfer
 * through ControllerTransfer with a progress listener against the plain method, STFTP (16380-byte
 * blocks, plain) and TFTP, against the simulated controller.
 *
 * <p>Arguments: the build directory (for library.key), tries, repetitions, MiB.
 */
public final class ControlBench {
    private ControlBench() {}

    public static void main(String[] args) throws Exception {
        Path build = Path.of(args[0]);
        int tries = Integer.parseInt(args[1]);
        int repetitions = Integer.parseInt(args[2]);
        int mib = Integer.parseInt(args[3]);
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        latencies(tries);
        byte[] key = SimulatedController.parseKey(Files.readString(build.resolve("library.key")));
        Path dir = Files.createTempDirectory("kq-control-bench-");
        byte[] contents = new byte[mib << 20];
        new Random(mib).nextBytes(contents);
        Files.write(dir.resolve("bench.bin"), contents);
        try (SimulatedController sim = SimulatedController.builder().directory(dir).address6(null).key(key)
                .transcripts(false).start()) {
            sim.largeBlocks(true);
            cost("STFTP recv", repetitions, () -> KQControllerTools.stftpRecv(false, true, false, "127.0.0.1", "bench.bin"),
                    () -> listened().receive(Transport.stftp().largeBlocks(), "127.0.0.1", "bench.bin"));
            cost("TFTP recv", repetitions, () -> KQControllerTools.tftpRecv("127.0.0.1", "bench.bin"),
                    () -> listened().receive(Transport.udp(), "127.0.0.1", "bench.bin"));
        }
    }

    static final AtomicLong heard = new AtomicLong();

    static ControllerTransfer listened() {
        return new ControllerTransfer().onProgress((done, total) -> heard.incrementAndGet());
    }

    interface Call {
        Object run() throws Exception;
    }

    static void cost(String what, int repetitions, Call plain, Call controlled) throws Exception {
        plain.run();
        controlled.run();
        double[] a = new double[repetitions];
        double[] b = new double[repetitions];
        for (int r = 0; r < repetitions; r++) {
            a[r] = time(plain);
            b[r] = time(controlled);
        }
        double ma = median(a), mb = median(b);
        System.out.printf("%-11s plain %8.1f ms   ControllerTransfer+listener %8.1f ms   %+5.1f %%%n", what, ma, mb,
                100 * (mb - ma) / ma);
    }

    static double time(Call c) throws Exception {
        long t = System.nanoTime();
        c.run();
        return (System.nanoTime() - t) / 1e6;
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    // A controller on 127.0.0.3:57007 that accepts and never answers.
    static void latencies(int tries) throws Exception {
        try (ServerSocket server = new ServerSocket()) {
            server.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.3"), 57007), 512);
            Thread acceptor = new Thread(() -> {
                while (!server.isClosed()) {
                    try {
                        Socket s = server.accept();
                        Thread reader = new Thread(() -> drain(s));
                        reader.setDaemon(true);
                        reader.start();
                    } catch (IOException end) {
                        return;
                    }
                }
            });
            acceptor.setDaemon(true);
            acceptor.start();
            Random random = new Random(1);
            double[] cancel = new double[tries];
            double[] deadline = new double[tries];
            for (int i = 0; i < tries; i++) {
                ControllerTransfer t = new ControllerTransfer();
                long delay = 20 + random.nextInt(60);
                long[] at = new long[1];
                Thread canceller = new Thread(() -> {
                    try {
                        Thread.sleep(delay);
                    } catch (InterruptedException e) {
                        return;
                    }
                    at[0] = System.nanoTime();
                    t.cancel();
                });
                canceller.start();
                try {
                    t.receive(Transport.stftp(), "127.0.0.3", "x");
                } catch (Exception expected) {
                    // "transfer cancelled"
                }
                long end = System.nanoTime();
                canceller.join();
                cancel[i] = (end - at[0]) / 1e6;
                long start = System.nanoTime();
                try {
                    new ControllerTransfer().deadline(Duration.ofMillis(delay)).receive(Transport.stftp(), "127.0.0.3", "x");
                } catch (Exception expected) {
                    // "transfer deadline passed"
                }
                deadline[i] = (System.nanoTime() - start) / 1e6 - delay;
            }
            Arrays.sort(cancel);
            Arrays.sort(deadline);
            System.out.printf("after cancel():   median %6.1f ms, worst %6.1f ms (%d tries)%n", median(cancel),
                    cancel[tries - 1], tries);
            System.out.printf("after deadline:   median %6.1f ms, worst %6.1f ms (%d tries)%n", median(deadline),
                    deadline[tries - 1], tries);
        }
    }

    static void drain(Socket s) {
        try (s; InputStream in = s.getInputStream()) {
            byte[] b = new byte[4096];
            while (in.read(b) >= 0) {
                // dropped
            }
        } catch (IOException end) {
            // closed
        }
    }
}
