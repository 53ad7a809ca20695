package de.norbix.kqcommon.bench;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.Transport;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketAddress;
import java.net.SocketTimeoutException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The cost of control: how late each transfer ends after cancel() and after its deadline against
 * a silent and a trickling controller (median and worst of N tries, real sockets), and the time of a transfer
 * through ControllerTransfer with a progress listener against the plain method, STFTP (16380-byte
 * blocks, plain) and TFTP, against the simulated controller.
 *
 * <p>Arguments: the build directory (for library.key), tries, repetitions, MiB; with a fifth
 * argument {@code wait} and a transfer's name ("STFTP recv", ...) only a controlled transfer that
 * waits 4 s for a silent controller, for the caller to count its system calls.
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
        if (args.length > 4 && args[4].equals("wait")) {
            waitFourSeconds(args[5]);
            return;
        }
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

    // ---- how soon a stop ends the call ----

    enum Peer { SILENT, TRICKLING }

    interface Transfer {
        void run(ControllerTransfer t) throws Exception;
    }

    static final byte[] SENT = new byte[4096];

    // The four transfers against the controllers on 127.0.0.3 (TFTP port 69, STFTP 57007).
    static Transfer transfer(String which) {
        switch (which) {
            case "TFTP recv": return t -> t.receive(Transport.udp(), "127.0.0.3", "x");
            case "TFTP send": return t -> t.send(Transport.udp(), "127.0.0.3", "x", SENT);
            case "STFTP recv": return t -> t.receive(Transport.stftp(), "127.0.0.3", "x");
            default: return t -> t.send(Transport.stftp(), "127.0.0.3", "x", SENT);
        }
    }

    static final String[] TRANSFERS = {"TFTP recv", "TFTP send", "STFTP recv", "STFTP send"};
    static final int WARM_UP = 5;

    // cancel() to the call's return and the deadline's overshoot, median and worst of `tries`
    // (after WARM_UP untimed ones), for each transfer against a controller that never answers and
    // one that trickles (a byte of an answer frame every 20 ms over STFTP; over TFTP a datagram
    // that brings no progress every 20 ms).
    @SuppressWarnings("try") // the controllers only have to be open meanwhile
    static void latencies(int tries) throws Exception {
        for (Peer peer : Peer.values()) {
            try (Controllers c = new Controllers(peer)) {
                for (String which : TRANSFERS) {
                    Transfer run = transfer(which);
                    Random random = new Random(1);
                    // Untimed first: the VM's first exceptions of the kind and its compiler.
                    for (int i = 0; i < WARM_UP; i++) afterCancel(run, 20);
                    double[] cancel = new double[tries];
                    double[] deadline = new double[tries];
                    for (int i = 0; i < tries; i++) {
                        long delay = 20 + random.nextInt(60);
                        cancel[i] = afterCancel(run, delay);
                        long start = System.nanoTime();
                        try {
                            run.run(new ControllerTransfer().deadline(Duration.ofMillis(delay)));
                        } catch (Exception expected) {
                            // "transfer deadline passed"
                        }
                        deadline[i] = (System.nanoTime() - start) / 1e6 - delay;
                    }
                    Arrays.sort(cancel);
                    Arrays.sort(deadline);
                    System.out.printf("%-10s %-9s after cancel(): median %6.2f ms, worst %6.2f ms;"
                            + " after deadline: median %6.2f ms, worst %6.2f ms (%d tries)%n", which,
                            peer.name().toLowerCase(Locale.ROOT), median(cancel), cancel[tries - 1], median(deadline),
                            deadline[tries - 1], tries);
                }
            }
        }
    }

    static double afterCancel(Transfer run, long delay) throws Exception {
        ControllerTransfer t = new ControllerTransfer();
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
            run.run(t);
        } catch (Exception expected) {
            // "transfer cancelled"
        }
        long end = System.nanoTime();
        canceller.join();
        return (end - at[0]) / 1e6;
    }

    // A controlled transfer that waits 4 s for a silent controller (its deadline), for the
    // script to count the waiting thread's poll calls.
    @SuppressWarnings("try")
    static void waitFourSeconds(String which) throws Exception {
        try (Controllers c = new Controllers(Peer.SILENT)) {
            try {
                transfer(which).run(new ControllerTransfer().deadline(Duration.ofSeconds(4)));
            } catch (Exception expected) {
                // "transfer deadline passed"
            }
        }
    }

    // The controllers of one kind on 127.0.0.3, each connection or request served on a thread
    // of its own until close().
    static final class Controllers implements AutoCloseable {
        final ServerSocket stftp = new ServerSocket();
        final DatagramSocket tftp = new DatagramSocket(null);
        final Peer peer;
        final List<Thread> threads = new ArrayList<>();
        volatile boolean open = true;

        Controllers(Peer peer) throws IOException {
            this.peer = peer;
            stftp.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.3"), 57007), 512);
            tftp.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.3"), 69));
            daemon(this::acceptLoop);
            daemon(this::datagramLoop);
        }

        void daemon(Runnable r) {
            Thread t = new Thread(r);
            t.setDaemon(true);
            t.start();
            threads.add(t);
        }

        void acceptLoop() {
            while (open) {
                try {
                    Socket s = stftp.accept();
                    Thread t = new Thread(() -> serveStream(s));
                    t.setDaemon(true);
                    t.start();
                } catch (IOException end) {
                    return;
                }
            }
        }

        // Silent: reads and drops. Trickling: answers each whole frame with a frame (a DATA of
        // 512 bytes to a read request or an ACK, an ACK to anything else) one byte every 20 ms.
        void serveStream(Socket s) {
            if (peer == Peer.SILENT) {
                drain(s);
                return;
            }
            try (s; InputStream in = s.getInputStream(); OutputStream out = s.getOutputStream()) {
                byte[] prefix = new byte[2];
                while (open) {
                    if (in.readNBytes(prefix, 0, 2) < 2) return;
                    byte[] packet = in.readNBytes((prefix[0] & 0xff) << 8 | prefix[1] & 0xff);
                    int opcode = packet.length < 2 ? 0 : (packet[0] & 0x7f) << 8 | packet[1] & 0xff;
                    byte[] answer = opcode == 1 || opcode == 4 ? new byte[2 + 4 + 512] : new byte[2 + 4];
                    answer[0] = (byte) ((answer.length - 2) >> 8);
                    answer[1] = (byte) (answer.length - 2);
                    answer[3] = (byte) (opcode == 1 || opcode == 4 ? 3 : 4);
                    answer[5] = (byte) (opcode == 1 || opcode == 4 ? 1 : 0);
                    for (byte b : answer) {
                        out.write(b);
                        out.flush();
                        Thread.sleep(20);
                    }
                }
            } catch (IOException | InterruptedException end) {
                // closed
            }
        }

        // Silent: nothing answers. Trickling: each request gets, from a port of its own, a stale
        // answer every 20 ms (DATA 2 to a read, ACK 65535 to a write) until the library's
        // ERROR, or 5 s.
        void datagramLoop() {
            byte[] buffer = new byte[1024];
            while (open) {
                DatagramPacket p = new DatagramPacket(buffer, buffer.length);
                try {
                    tftp.receive(p);
                } catch (IOException end) {
                    return;
                }
                if (peer == Peer.SILENT || p.getLength() < 2 || buffer[0] != 0 || buffer[1] > 2) continue;
                boolean read = buffer[1] == 1;
                SocketAddress to = p.getSocketAddress();
                Thread t = new Thread(() -> trickleDatagrams(read, to));
                t.setDaemon(true);
                t.start();
            }
        }

        void trickleDatagrams(boolean read, SocketAddress to) {
            byte[] stale = read ? new byte[] {0, 3, 0, 2, 1} : new byte[] {0, 4, (byte) 0xff, (byte) 0xff};
            try (DatagramSocket s = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.0.3"), 0))) {
                s.setSoTimeout(20);
                long end = System.nanoTime() + 5_000_000_000L;
                byte[] in = new byte[1024];
                while (open && System.nanoTime() < end) {
                    s.send(new DatagramPacket(stale, stale.length, to));
                    try {
                        DatagramPacket got = new DatagramPacket(in, in.length);
                        s.receive(got);
                        if (got.getLength() >= 2 && in[1] == 5) return;
                    } catch (SocketTimeoutException quiet) {
                        // the next one
                    }
                }
            } catch (IOException end) {
                // closed
            }
        }

        @Override
        public void close() throws IOException {
            open = false;
            stftp.close();
            tftp.close();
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
