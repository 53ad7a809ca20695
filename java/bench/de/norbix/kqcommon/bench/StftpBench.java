package de.norbix.kqcommon.bench;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.KQControllerTools;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;

/**
 * Times stftpRecv and stftpSend of one file for 512- and 16380-byte blocks: against the
 * simulated controller (in this VM, 127.0.0.1:57007; plain and encrypted) and against a lean
 * lock-step server (127.0.0.3:57007, plain), side by side with two plain lock-step clients of
 * that lean server (one DATA frame out, one 6-byte ACK frame back, TCP_NODELAY on both ends):
 * one in Java and, when its path is given, one in C with blocking reads and writes, the floor
 * the ratios are taken against (else against the Java one). Repetitions are interleaved so that
 * all see the same machine. Prints medians, throughput and the ratio of each throughput to the
 * floor's; for the encrypted runs also the share of the time that encryption added (both ends'
 * ciphers: the simulated controller's is the JDK's).
 *
 * <p>Arguments: the build directory (for library.key), repetitions, MiB[, the C client].
 */
public final class StftpBench {
    private StftpBench() {}

    public static void main(String[] args) throws Exception {
        Path build = Path.of(args[0]);
        int repetitions = Integer.parseInt(args[1]);
        int mib = Integer.parseInt(args[2]);
        Path cClient = args.length > 3 ? Path.of(args[3]) : null;
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        byte[] key = SimulatedController.parseKey(Files.readString(build.resolve("library.key")));
        Path dir = Files.createTempDirectory("kq-stftp-bench-");
        byte[] contents = new byte[mib << 20];
        new Random(mib).nextBytes(contents);
        Files.write(dir.resolve("bench.bin"), contents);

        try (SimulatedController sim = SimulatedController.builder().directory(dir).tftp(false).address6(null)
                .key(key).transcripts(false).start();
                LockStepServer reference = new LockStepServer()) {
            System.out.printf("%-10s %-6s %-5s %-9s %10s %10s %10s %9s %8s %8s%n", "operation", "block", "enc",
                    "who", "median ms", "min ms", "max ms", "MiB/s", "ratio", "cipher");
            for (boolean sending : new boolean[] {false, true}) {
                for (int blockSize : new int[] {512, 16380}) {
                    sim.largeBlocks(blockSize == 16380);
                    double[] plain = new double[repetitions];
                    double[] encrypted = new double[repetitions];
                    double[] lean = new double[repetitions];
                    double[] lockStep = new double[repetitions];
                    double[] cLockStep = new double[repetitions];
                    // One untimed round of each: code paths, page cache.
                    ours(sim, dir, sending, blockSize, false, contents);
                    ours(sim, dir, sending, blockSize, true, contents);
                    reference.library(sending, blockSize, contents);
                    reference.client(sending, blockSize, contents);
                    if (cClient != null) reference.cClient(cClient, sending, blockSize, contents);
                    for (int r = 0; r < repetitions; r++) {
                        plain[r] = ours(sim, dir, sending, blockSize, false, contents);
                        encrypted[r] = ours(sim, dir, sending, blockSize, true, contents);
                        lean[r] = reference.library(sending, blockSize, contents);
                        lockStep[r] = reference.client(sending, blockSize, contents);
                        if (cClient != null) cLockStep[r] = reference.cClient(cClient, sending, blockSize, contents);
                    }
                    String op = sending ? "stftpSend" : "stftpRecv";
                    // The ratios are against the C lock-step client where there is one.
                    double ref = cClient != null ? median(cLockStep) : median(lockStep);
                    line(op, blockSize, "no", "lib+sim", plain, mib, ref / median(plain), "");
                    line(op, blockSize, "yes", "lib+sim", encrypted, mib, ref / median(encrypted),
                            String.format("%.0f%%", 100 * (median(encrypted) - median(plain)) / median(encrypted)));
                    line(op, blockSize, "no", "lib+lean", lean, mib, ref / median(lean), "");
                    line(op, blockSize, "no", "java-lock", lockStep, mib, ref / median(lockStep), "");
                    if (cClient != null) line(op, blockSize, "no", "c-lock", cLockStep, mib, 1.0, "");
                }
            }
        } finally {
            try (var files = Files.list(dir)) {
                for (Path p : (Iterable<Path>) files::iterator) Files.delete(p);
            }
            Files.delete(dir);
        }
    }

    private static double ours(SimulatedController sim, Path dir, boolean sending, int blockSize, boolean encrypted,
            byte[] contents) throws Exception {
        boolean large = blockSize == 16380;
        long start;
        long end;
        if (sending) {
            byte[] data = contents.clone();
            start = System.nanoTime();
            KQControllerTools.stftpSend(false, large, encrypted, "127.0.0.1", "up.bin", data);
            end = System.nanoTime();
            if (Files.size(dir.resolve("up.bin")) != contents.length) {
                throw new IllegalStateException("stftpSend left an incomplete file");
            }
        } else {
            start = System.nanoTime();
            byte[] got = KQControllerTools.stftpRecv(false, large, encrypted, "127.0.0.1", "bench.bin");
            end = System.nanoTime();
            if (!Arrays.equals(got, contents)) throw new IllegalStateException("stftpRecv returned other bytes");
        }
        sim.clearTransfers();
        return (end - start) / 1e6;
    }

    /**
     * The reference: a lean lock-step STFTP server on 127.0.0.3:57007 (plain only) and a Java
     * client for it. Per connection it reads the request frame; for RRQ it sends the file in
     * DATA frames, each after the ACK of the one before; for WRQ it acknowledges the request and
     * every DATA frame. Then it closes.
     */
    static final class LockStepServer implements AutoCloseable {
        static final InetAddress ADDRESS = address("127.0.0.3");
        final ServerSocket server = new ServerSocket();
        final Thread thread;
        volatile byte[] file;
        volatile int blockSize;

        LockStepServer() throws IOException {
            server.setReuseAddress(true);
            server.bind(new InetSocketAddress(ADDRESS, 57007));
            thread = new Thread(this::serve, "lock-step-server");
            thread.setDaemon(true);
            thread.start();
        }

        private static InetAddress address(String text) {
            try {
                return InetAddress.getByName(text);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
        }

        private void serve() {
            while (!server.isClosed()) {
                try (Socket s = server.accept()) {
                    s.setTcpNoDelay(true);
                    DataInputStream in = new DataInputStream(s.getInputStream());
                    OutputStream out = s.getOutputStream();
                    byte[] buffer = new byte[4 + 16380];
                    readFrameInto(in, buffer);
                    if (buffer[1] == 1) {
                        sendFile(in, out, file, blockSize);
                    } else {
                        receiveFile(in, out, buffer, blockSize, null);
                    }
                } catch (IOException e) {
                    if (!server.isClosed()) e.printStackTrace();
                }
            }
        }

        /** The library against this server. */
        double library(boolean sending, int size, byte[] contents) throws Exception {
            file = contents;
            blockSize = size;
            boolean large = size == 16380;
            long start = System.nanoTime();
            if (sending) {
                KQControllerTools.stftpSend(false, large, false, "127.0.0.3", "up.bin", contents);
            } else {
                byte[] got = KQControllerTools.stftpRecv(false, large, false, "127.0.0.3", "bench.bin");
                if (got.length != contents.length) throw new IllegalStateException("short read");
            }
            return (System.nanoTime() - start) / 1e6;
        }

        /** The Java lock-step client against this server. */
        double client(boolean sending, int size, byte[] contents) throws IOException {
            file = contents;
            blockSize = size;
            long start = System.nanoTime();
            try (Socket s = new Socket()) {
                s.setTcpNoDelay(true);
                s.connect(new InetSocketAddress(ADDRESS, 57007));
                DataInputStream in = new DataInputStream(s.getInputStream());
                OutputStream out = s.getOutputStream();
                byte[] request = {0, 11, 0, (byte) (sending ? 2 : 1), 'b', 0, 'o', 'c', 't', 'e', 't', 0, 0};
                out.write(request, 0, 13);
                if (sending) {
                    in.readFully(new byte[6]);
                    sendFile(in, out, contents, size);
                } else {
                    byte[] got = new byte[contents.length];
                    if (receiveFile(in, out, new byte[4 + size], size, got) != contents.length) {
                        throw new IllegalStateException("short reference read");
                    }
                }
                // The library waits for the controller's close; so does this client.
                while (in.read() >= 0) {
                    // nothing comes
                }
            }
            return (System.nanoTime() - start) / 1e6;
        }

        /**
         * The C lock-step client (bench/stftp_lockstep.c) against this server, one transfer in
         * a process of its own; the time is its own measure of the transfer, without its start.
         */
        double cClient(Path program, boolean sending, int size, byte[] contents) throws Exception {
            file = contents;
            blockSize = size;
            Process p = new ProcessBuilder(program.toString(), sending ? "send" : "recv", "127.0.0.3",
                    Integer.toString(size), Integer.toString(contents.length), "1")
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            String out = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.US_ASCII);
            if (p.waitFor() != 0) throw new IllegalStateException("the C lock-step client failed");
            return Double.parseDouble(out.trim());
        }

        /** Sends {@code contents} in DATA frames, each after the ACK of the one before. */
        private static void sendFile(DataInputStream in, OutputStream out, byte[] contents, int blockSize)
                throws IOException {
            byte[] frame = new byte[6 + blockSize];
            byte[] ack = new byte[6];
            int at = 0;
            int block = 1;
            while (true) {
                int n = Math.min(blockSize, contents.length - at);
                frame[0] = (byte) ((n + 4) >> 8);
                frame[1] = (byte) (n + 4);
                frame[2] = 0;
                frame[3] = 3;
                frame[4] = (byte) (block >> 8);
                frame[5] = (byte) block;
                System.arraycopy(contents, at, frame, 6, n);
                out.write(frame, 0, 6 + n);
                in.readFully(ack);
                at += n;
                block++;
                if (n < blockSize) return;
            }
        }

        /**
         * Receives DATA frames into {@code into} (null: drops them), acknowledging each; the ACK
         * of a WRQ first when {@code into} is null (the server's side). Returns the bytes received.
         */
        private static int receiveFile(DataInputStream in, OutputStream out, byte[] buffer, int blockSize,
                byte[] into) throws IOException {
            byte[] ack = {0, 4, 0, 4, 0, 0};
            if (into == null) out.write(ack);
            int at = 0;
            int block = 1;
            while (true) {
                int n = readFrameInto(in, buffer) - 4;
                if (into != null) System.arraycopy(buffer, 4, into, at, n);
                at += n;
                ack[4] = (byte) (block >> 8);
                ack[5] = (byte) block;
                out.write(ack);
                block++;
                if (n < blockSize) return at;
            }
        }

        private static int readFrameInto(DataInputStream in, byte[] into) throws IOException {
            int length = in.readUnsignedShort();
            if (length > into.length) throw new IOException("frame of " + length + " bytes");
            in.readFully(into, 0, length);
            return length;
        }

        @Override
        public void close() throws IOException {
            server.close();
        }
    }

    private static void line(String operation, int blockSize, String enc, String who, double[] ms, int mib,
            double ratio, String cipher) {
        double[] s = ms.clone();
        Arrays.sort(s);
        System.out.printf("%-10s %-6d %-5s %-9s %10.1f %10.1f %10.1f %9.1f %8.2f %8s%n", operation, blockSize, enc,
                who, median(s), s[0], s[s.length - 1], mib * 1000 / median(s), ratio, cipher);
    }

    private static double median(double[] values) {
        double[] s = values.clone();
        Arrays.sort(s);
        int n = s.length;
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
}
