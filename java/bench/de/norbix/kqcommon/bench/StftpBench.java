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
import java.security.GeneralSecurityException;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * Times stftpRecv and stftpSend of one file for 512- and 16380-byte blocks: against the
 * simulated controller (in this VM, 127.0.0.1:57007; plain and encrypted) and against a lean
 * lock-step server (127.0.0.3:57007, plain and encrypted), side by side with the lean server's
 * own lock-step clients (one DATA frame out, one 6-byte ACK frame back, TCP_NODELAY on both
 * ends): one in Java, plain and encrypted, and, when its path is given, one in C with blocking
 * reads and writes, plain, the floor. Repetitions are interleaved so that all see the same
 * machine. Prints medians, throughput, the ratio of each throughput to the floor's (else to the
 * Java client's), the library's against the lean server over the Java client's of the same
 * kind ("vs own"), and for the encrypted runs against the simulated controller the share of the
 * time that encryption added (both ends' ciphers: the simulated controller's is the JDK's).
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
        // The C client's own bytes, so that the lean server checks its sends as the others'.
        byte[] contents = new byte[mib << 20];
        for (int i = 0; i < contents.length; i++) contents[i] = (byte) (i * 131);
        Files.write(dir.resolve("bench.bin"), contents);

        try (SimulatedController sim = SimulatedController.builder().directory(dir).tftp(false).address6(null)
                .key(key).transcripts(false).start();
                LockStepServer reference = new LockStepServer(key, contents)) {
            System.out.printf("%-10s %-6s %-5s %-9s %10s %10s %10s %9s %8s %8s %8s%n", "operation", "block", "enc",
                    "who", "median ms", "min ms", "max ms", "MiB/s", "ratio", "vs own", "cipher");
            for (boolean sending : new boolean[] {false, true}) {
                for (int blockSize : new int[] {512, 16380}) {
                    sim.largeBlocks(blockSize == 16380);
                    double[] plain = new double[repetitions];
                    double[] encrypted = new double[repetitions];
                    double[] lean = new double[repetitions];
                    double[] lockStep = new double[repetitions];
                    double[] cLockStep = new double[repetitions];
                    double[] leanEncrypted = new double[repetitions];
                    double[] lockStepEncrypted = new double[repetitions];
                    // One untimed round of each: code paths, page cache.
                    ours(sim, dir, sending, blockSize, false, contents);
                    ours(sim, dir, sending, blockSize, true, contents);
                    reference.library(sending, blockSize, false);
                    reference.client(sending, blockSize, false);
                    if (cClient != null) reference.cClient(cClient, sending, blockSize);
                    reference.library(sending, blockSize, true);
                    reference.client(sending, blockSize, true);
                    for (int r = 0; r < repetitions; r++) {
                        plain[r] = ours(sim, dir, sending, blockSize, false, contents);
                        encrypted[r] = ours(sim, dir, sending, blockSize, true, contents);
                        lean[r] = reference.library(sending, blockSize, false);
                        lockStep[r] = reference.client(sending, blockSize, false);
                        if (cClient != null) cLockStep[r] = reference.cClient(cClient, sending, blockSize);
                        leanEncrypted[r] = reference.library(sending, blockSize, true);
                        lockStepEncrypted[r] = reference.client(sending, blockSize, true);
                    }
                    String op = sending ? "stftpSend" : "stftpRecv";
                    // The ratios are against the C lock-step client where there is one.
                    double ref = cClient != null ? median(cLockStep) : median(lockStep);
                    line(op, blockSize, "no", "lib+sim", plain, mib, ref / median(plain), "", "");
                    line(op, blockSize, "yes", "lib+sim", encrypted, mib, ref / median(encrypted), "",
                            String.format("%.0f%%", 100 * (median(encrypted) - median(plain)) / median(encrypted)));
                    line(op, blockSize, "no", "lib+lean", lean, mib, ref / median(lean),
                            String.format("%.2f", median(lockStep) / median(lean)), "");
                    line(op, blockSize, "no", "java-lock", lockStep, mib, ref / median(lockStep), "", "");
                    if (cClient != null) line(op, blockSize, "no", "c-lock", cLockStep, mib, 1.0, "", "");
                    line(op, blockSize, "yes", "lib+lean", leanEncrypted, mib, ref / median(leanEncrypted),
                            String.format("%.2f", median(lockStepEncrypted) / median(leanEncrypted)), "");
                    line(op, blockSize, "yes", "java-lock", lockStepEncrypted, mib, ref / median(lockStepEncrypted),
                            "", "");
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
     * The reference: a lean lock-step STFTP server on 127.0.0.3:57007 and a Java client for it,
     * plain and encrypted (the request's opcode says which). Per connection the server reads the
     * request frame; for RRQ it sends the file in DATA frames, each after the ACK of the one
     * before; for WRQ it acknowledges the request and every DATA frame, and checks each payload
     * against the file after its ACK is out. Then it closes. Its keystream work is off the
     * lock-step path altogether: it holds the file's ciphertext, made once at the start, and
     * sends or compares that. The client does its cipher's work as the library does, while the
     * other end has the frame: the next block is encrypted before the ACK of the one sent is
     * read, a received block decrypted after its ACK is written.
     */
    static final class LockStepServer implements AutoCloseable {
        static final InetAddress ADDRESS = address("127.0.0.3");
        final ServerSocket server = new ServerSocket();
        final Thread thread;
        final byte[] key;
        final byte[] plainFile;
        final byte[] cipherFile;
        volatile int blockSize;
        volatile String mismatch;

        LockStepServer(byte[] key, byte[] contents) throws IOException {
            this.key = key;
            plainFile = contents;
            cipherFile = contents.clone();
            new Keystream(key).apply(cipherFile, 0, cipherFile.length);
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
                    boolean encrypted = (buffer[0] & 0x80) != 0;
                    byte[] file = encrypted ? cipherFile : plainFile;
                    if (buffer[1] == 1) {
                        sendFile(in, out, file, blockSize, encrypted, null);
                    } else {
                        receiveFile(in, out, buffer, blockSize, file, null, true);
                    }
                } catch (IOException e) {
                    if (!server.isClosed()) e.printStackTrace();
                }
            }
        }

        /** The library against this server. */
        double library(boolean sending, int size, boolean encrypted) throws Exception {
            blockSize = size;
            mismatch = null;
            boolean large = size == 16380;
            // An encrypted send leaves its ciphertext in the array it was given.
            byte[] data = sending && encrypted ? plainFile.clone() : plainFile;
            long start = System.nanoTime();
            if (sending) {
                KQControllerTools.stftpSend(false, large, encrypted, "127.0.0.3", "up.bin", data);
            } else {
                byte[] got = KQControllerTools.stftpRecv(false, large, encrypted, "127.0.0.3", "bench.bin");
                if (!Arrays.equals(got, plainFile)) throw new IllegalStateException("stftpRecv returned other bytes");
            }
            double ms = (System.nanoTime() - start) / 1e6;
            if (mismatch != null) throw new IllegalStateException("stftpSend: " + mismatch);
            return ms;
        }

        /** The Java lock-step client against this server. */
        double client(boolean sending, int size, boolean encrypted) throws IOException {
            blockSize = size;
            mismatch = null;
            Keystream cipher = encrypted ? new Keystream(key) : null;
            long start = System.nanoTime();
            try (Socket s = new Socket()) {
                s.setTcpNoDelay(true);
                s.connect(new InetSocketAddress(ADDRESS, 57007));
                DataInputStream in = new DataInputStream(s.getInputStream());
                OutputStream out = s.getOutputStream();
                byte[] request = {0, 11, (byte) (encrypted ? 0x80 : 0), (byte) (sending ? 2 : 1), 'b', 0, 'o', 'c',
                    't', 'e', 't', 0, 0};
                out.write(request, 0, 13);
                if (sending) {
                    in.readFully(new byte[6]);
                    sendFile(in, out, plainFile, size, encrypted, cipher);
                } else {
                    byte[] got = new byte[plainFile.length];
                    if (receiveFile(in, out, new byte[4 + size], size, got, cipher, false) != plainFile.length
                            || !Arrays.equals(got, plainFile)) {
                        throw new IllegalStateException("the reference read other bytes");
                    }
                }
                // The library waits for the controller's close; so does this client.
                while (in.read() >= 0) {
                    // nothing comes
                }
            }
            double ms = (System.nanoTime() - start) / 1e6;
            if (mismatch != null) throw new IllegalStateException("the reference client: " + mismatch);
            return ms;
        }

        /**
         * The C lock-step client (bench/stftp_lockstep.c) against this server, one transfer in
         * a process of its own; the time is its own measure of the transfer, without its start.
         * Plain only.
         */
        double cClient(Path program, boolean sending, int size) throws Exception {
            blockSize = size;
            mismatch = null;
            Process p = new ProcessBuilder(program.toString(), sending ? "send" : "recv", "127.0.0.3",
                    Integer.toString(size), Integer.toString(plainFile.length), "1")
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            String out = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.US_ASCII);
            if (p.waitFor() != 0) throw new IllegalStateException("the C lock-step client failed");
            if (mismatch != null) throw new IllegalStateException("the C lock-step client: " + mismatch);
            return Double.parseDouble(out.trim());
        }

        /**
         * Sends {@code contents} in DATA frames, each after the ACK of the one before; with a
         * cipher (the client's side) each block is encrypted into the frame before the ACK of
         * the one before is read.
         */
        private static void sendFile(DataInputStream in, OutputStream out, byte[] contents, int blockSize,
                boolean encrypted, Keystream cipher) throws IOException {
            byte[] frame = new byte[6 + blockSize];
            byte[] ack = new byte[6];
            int at = 0;
            int block = 1;
            int n = Math.min(blockSize, contents.length);
            System.arraycopy(contents, 0, frame, 6, n);
            if (cipher != null) cipher.apply(frame, 6, n);
            while (true) {
                frame[0] = (byte) ((n + 4) >> 8);
                frame[1] = (byte) (n + 4);
                frame[2] = (byte) (encrypted ? 0x80 : 0);
                frame[3] = 3;
                frame[4] = (byte) (block >> 8);
                frame[5] = (byte) block;
                out.write(frame, 0, 6 + n);
                at += n;
                block++;
                boolean last = n < blockSize;
                if (!last) {
                    n = Math.min(blockSize, contents.length - at);
                    if (cipher == null) {
                        in.readFully(ack);
                        System.arraycopy(contents, at, frame, 6, n);
                        continue;
                    }
                    // The frame has gone: its bytes are free for the next block.
                    System.arraycopy(contents, at, frame, 6, n);
                    cipher.apply(frame, 6, n);
                }
                in.readFully(ack);
                if (last) return;
            }
        }

        /**
         * Receives DATA frames, acknowledging each. The server's side ({@code server}) first
         * acknowledges the WRQ and, after each ACK, compares the payload with {@code file} (a
         * mismatch is noted for the caller); the client's copies each payload into {@code file},
         * decrypting it there after its ACK with a cipher. Returns the bytes received.
         */
        private int receiveFile(DataInputStream in, OutputStream out, byte[] buffer, int blockSize, byte[] file,
                Keystream cipher, boolean server) throws IOException {
            byte[] ack = {0, 4, 0, 4, 0, 0};
            if (server) out.write(ack);
            int at = 0;
            int block = 1;
            while (true) {
                int n = readFrameInto(in, buffer) - 4;
                ack[4] = (byte) (block >> 8);
                ack[5] = (byte) block;
                if (!server) {
                    if (at + n > file.length) throw new IOException("more than the file");
                    System.arraycopy(buffer, 4, file, at, n);
                    out.write(ack);
                    if (cipher != null) cipher.apply(file, at, n);
                } else {
                    out.write(ack);
                    if (mismatch == null && (at + n > file.length
                            || !Arrays.equals(buffer, 4, 4 + n, file, at, at + n))) {
                        mismatch = "block " + block + " differs from the file";
                    }
                }
                at += n;
                block++;
                if (n < blockSize) {
                    if (server && mismatch == null && at != file.length) mismatch = at + " bytes, not the file's";
                    return at;
                }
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

    /**
     * One continuous AES-128-OFB stream (zero feedback block) under {@code key}, from the JDK's
     * cipher: the keystream is the OFB transform of zero bytes, taken in whole cipher blocks and
     * applied at any length.
     */
    static final class Keystream {
        private static final int CHUNK = 16384;
        private final Cipher cipher;
        private final byte[] zeros = new byte[CHUNK];
        private final byte[] stream = new byte[CHUNK];
        private int have;
        private int at;

        Keystream(byte[] key) {
            try {
                cipher = Cipher.getInstance("AES/OFB/NoPadding");
                cipher.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(new byte[16]));
            } catch (GeneralSecurityException e) {
                throw new IllegalStateException("AES/OFB/NoPadding unavailable", e);
            }
        }

        void apply(byte[] bytes, int offset, int length) {
            while (length > 0) {
                if (at == have) {
                    try {
                        have = cipher.update(zeros, 0, CHUNK, stream, 0);
                    } catch (GeneralSecurityException e) {
                        throw new IllegalStateException(e);
                    }
                    at = 0;
                }
                int n = Math.min(length, have - at);
                for (int i = 0; i < n; i++) bytes[offset + i] ^= stream[at + i];
                at += n;
                offset += n;
                length -= n;
            }
        }
    }

    private static void line(String operation, int blockSize, String enc, String who, double[] ms, int mib,
            double ratio, String versusOwn, String cipher) {
        double[] s = ms.clone();
        Arrays.sort(s);
        System.out.printf("%-10s %-6d %-5s %-9s %10.1f %10.1f %10.1f %9.1f %8.2f %8s %8s%n", operation, blockSize,
                enc, who, median(s), s[0], s[s.length - 1], mib * 1000 / median(s), ratio, versusOwn, cipher);
    }

    private static double median(double[] values) {
        double[] s = values.clone();
        Arrays.sort(s);
        int n = s.length;
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
}
