package de.norbix.kqcommon.soak;

import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;

/**
 * Soak and load against one simulated controller in this VM (run by scripts/soak.sh inside a
 * private network namespace, so ports 69 and 57007 are free):
 * <ol>
 * <li>mixed: many transfers one after another, TFTP and STFTP, both ways, plain and encrypted,
 * both block sizes, IPv4 and IPv6, every tenth failing on purpose; open descriptors and resident
 * memory sampled after a warm-up and at the end;
 * <li>load: many threads at once, each sending its own file and reading it back;
 * <li>the load again with more than 1100 descriptors open in this VM, so that every socket the
 * library opens has a number above what an fd_set holds.
 * </ol>
 * Prints the figures; exits 1 on any wrong byte, unexpected outcome or growth.
 *
 * <pre>java -cp ... de.norbix.kqcommon.soak.Soak [--mixed N] [--threads T] [--extra-fds F]</pre>
 */
public final class Soak {
    static final String HOST4 = "127.0.0.1";
    static final String HOST6 = "::1";
    static final int WARM_UP = 200;
    // What counts as noise after the warm-up: a few descriptors the VM opens lazily, and the
    // resident memory of code compiled late and native buffers the VM sizes as it goes.
    static final long FD_NOISE = 4;
    static final long RSS_NOISE_KB = 16 * 1024;

    private final SimulatedController sim;
    private final Path dir;
    private final boolean stftp;
    private int failures;

    private Soak(SimulatedController sim, Path dir, boolean stftp) {
        this.sim = sim;
        this.dir = dir;
        this.stftp = stftp;
    }

    public static void main(String[] args) throws Exception {
        int mixed = 10_000, threads = 64, extraFds = 1200;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--mixed" -> mixed = Integer.parseInt(args[++i]);
                case "--threads" -> threads = Integer.parseInt(args[++i]);
                case "--extra-fds" -> extraFds = Integer.parseInt(args[++i]);
                default -> throw new IllegalArgumentException("unknown argument " + args[i]);
            }
        }
        NativeLibrary.load();
        Path dir = Files.createTempDirectory("kq-soak");
        Path key = NativeLibrary.buildDir().resolve("library.key");
        SimulatedController.Builder b = SimulatedController.builder().directory(dir).transcripts(false)
                .retainTransfers(64).linger(Duration.ofMillis(50)).retransmitTimeout(Duration.ofMillis(500))
                .maxClientsPerAddress(Math.max(16, 2 * threads)).maxClientsPerUser(Math.max(16, 2 * threads));  // every thread is 127.0.0.1, of one uid
        if (Files.isRegularFile(key)) b.keyFile(key);
        int status;
        try (SimulatedController sim = b.start()) {
            Soak soak = new Soak(sim, dir, stftpAvailable());
            if (!soak.stftp) System.out.println("STFTP: not in this library build, TFTP only");
            soak.mixed(mixed);
            soak.load("load", threads);
            soak.loadWithDescriptorsOpen(threads, extraFds);
            status = soak.failures == 0 ? 0 : 1;
        } finally {
            try (Stream<Path> files = Files.walk(dir)) {
                files.sorted((x, y) -> y.compareTo(x)).forEach(p -> p.toFile().delete());
            }
        }
        System.out.println(status == 0 ? "soak: all passed" : "soak: FAILED");
        System.exit(status);
    }

    static boolean stftpAvailable() {
        try {
            KQControllerTools.stftpRecv(false, false, false, null, null);
            return true;
        } catch (UnsatisfiedLinkError e) {
            return false;
        } catch (Exception e) {
            return true;
        }
    }

    void fail(String what) {
        synchronized (this) {
            failures++;
        }
        System.out.println("FAIL: " + what);
    }

    static byte[] contents(int length, long seed) {
        byte[] b = new byte[length];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** One kind of transfer of the mixed run. */
    record Kind(String name, boolean tftp, boolean send, boolean ipv6, boolean large, boolean encrypted) {}

    static final List<Kind> KINDS = List.of(
            new Kind("TFTP read", true, false, false, false, false),
            new Kind("TFTP write", true, true, false, false, false),
            new Kind("STFTP read", false, false, false, false, false),
            new Kind("STFTP write large", false, true, false, true, false),
            new Kind("STFTP read encrypted large IPv6", false, false, true, true, true),
            new Kind("STFTP write encrypted IPv6", false, true, true, false, true),
            new Kind("STFTP read encrypted", false, false, false, false, true),
            new Kind("STFTP write encrypted large", false, true, false, true, true));

    // The failures made on purpose: what the controller does, and the message the call must raise.
    record Fault(String name, Script script, String readMessage, String writeMessage) {}

    // Long enough for a second block at either block size, so that faults on block 2 happen.
    static final byte[] FAULT_FILE = contents(40_000, 99);
    static final byte[] DISK_ON_FIRE = "disk on fire".getBytes(StandardCharsets.US_ASCII);

    static final Fault REFUSED = new Fault("refused", Script.create().refuse(2, "Access violation"),
            "Access violation", "Access violation");
    static final Fault ERROR_MID_TRANSFER = new Fault("ERROR mid-transfer", Script.create().serve(FAULT_FILE)
            .on(PacketKind.DATA, 2).sendError(0, DISK_ON_FIRE, true)
            .on(PacketKind.ACK, 2).sendError(0, DISK_ON_FIRE, true), "disk on fire", "disk on fire");
    static final Fault WRONG_OPCODE = new Fault("wrong opcode", Script.create().serve(FAULT_FILE)
            .on(PacketKind.DATA, 1).withOpcode(7)
            .on(PacketKind.ACK, 1).withOpcode(7), "no DATA received", "no ack received");
    // Not over TFTP: after a wrong opcode the library goes without a word, as it must, and the
    // controller's side resends to the client's old port for seconds. A later transfer whose
    // socket draws that port from the ephemeral range would take the resend as its first
    // answer (any port of the controller's address may give it), which is TFTP, not a fault.
    static final List<Fault> TFTP_FAULTS = List.of(REFUSED, ERROR_MID_TRANSFER);
    static final List<Fault> STFTP_FAULTS = List.of(REFUSED, ERROR_MID_TRANSFER, WRONG_OPCODE);
    static final List<Fault> FAULTS = STFTP_FAULTS;

    /** Runs one transfer; null when it went as it had to, else what went wrong. */
    String transfer(Kind k, String name, byte[] file, Fault fault) {
        boolean tftp = k.tftp() || !stftp;
        String host = k.ipv6() && !tftp ? HOST6 : HOST4;
        try {
            if (k.send()) {
                byte[] data = file.clone();
                if (tftp) KQControllerTools.tftpSend(host, name, data);
                else KQControllerTools.stftpSend(k.ipv6(), k.large(), k.encrypted(), host, name, data);
                if (fault != null) return "no exception";
                byte[] stored = Files.readAllBytes(dir.resolve(name));
                return Arrays.equals(stored, file) ? null : "stored file differs";
            }
            byte[] got = tftp ? KQControllerTools.tftpRecv(host, name)
                    : KQControllerTools.stftpRecv(k.ipv6(), k.large(), k.encrypted(), host, name);
            if (fault != null) return "no exception";
            return Arrays.equals(got, file) ? null : "received file differs";
        } catch (KQControllerConfigReadException | KQControllerConfigWriteException e) {
            if (fault == null) return "unexpected " + e;
            String expected = k.send() ? fault.writeMessage() : fault.readMessage();
            return expected.equals(e.getMessage()) ? null : "unexpected message " + e;
        } catch (IOException e) {
            return "controller side: " + e;
        }
    }

    void mixed(int count) throws Exception {
        int fileCount = 16;
        byte[][] files = new byte[fileCount][];
        for (int i = 0; i < fileCount; i++) {
            // Sizes around the block sizes and a few blocks long.
            files[i] = contents((i * 7919) % 40000 + (i % 3 == 0 ? 512 * (i % 5) : 0), i);
            Files.write(dir.resolve("mixed-" + i), files[i]);
        }
        for (Fault f : FAULTS) sim.script("fault " + f.name(), f.script());
        long fdsBefore = 0, rssBefore = 0, rssMiddle = 0;
        List<String> fdListBefore = List.of();
        int done = 0, failedOnPurpose = 0;
        long start = System.nanoTime();
        for (int i = 0; i < WARM_UP + count; i++) {
            if (i == WARM_UP) {
                settle();
                fdsBefore = openDescriptors();
                fdListBefore = descriptorTargets();
                rssBefore = residentKb();
                start = System.nanoTime();
            }
            if (i == WARM_UP + count / 2) rssMiddle = residentKb();
            Kind k = KINDS.get(i % KINDS.size());
            List<Fault> faults = k.tftp() || !stftp ? TFTP_FAULTS : STFTP_FAULTS;
            Fault fault = i % 10 == 9 ? faults.get((i / 10) % faults.size()) : null;
            int f = (i / KINDS.size()) % fileCount;
            String name = fault != null ? "fault " + fault.name() : k.send() ? "sent-" + f : "mixed-" + f;
            if (!k.tftp() && stftp) sim.largeBlocks(k.large());
            String wrong = transfer(k, name, fault != null ? FAULT_FILE : files[f], fault);
            if (wrong != null) fail("transfer " + i + " (" + k.name() + ", " + name + "): " + wrong);
            if (i >= WARM_UP) {
                done++;
                if (fault != null) failedOnPurpose++;
            }
        }
        double seconds = (System.nanoTime() - start) / 1e9;
        settle();
        long fdsAfter = openDescriptors(), rssAfter = residentKb();
        System.out.printf("mixed: %d transfers (%d failing on purpose) in %.1f s%n", done, failedOnPurpose, seconds);
        System.out.printf("mixed: open descriptors %d before, %d after%n", fdsBefore, fdsAfter);
        System.out.printf("mixed: resident memory %d KiB before, %d KiB half-way, %d KiB after (%+d KiB in all, %+d KiB"
                + " in the second half)%n", rssBefore, rssMiddle, rssAfter, rssAfter - rssBefore, rssAfter - rssMiddle);
        if (fdsAfter - fdsBefore > FD_NOISE) {
            List<String> added = new ArrayList<>(descriptorTargets());
            for (String t : fdListBefore) added.remove(t);
            fail("descriptors grew from " + fdsBefore + " to " + fdsAfter + ", new: " + added);
        }
        // The first half still compiles code and sizes buffers; a leak would go on in the second.
        if (rssAfter - rssMiddle > RSS_NOISE_KB) {
            fail("resident memory grew by " + (rssAfter - rssMiddle) + " KiB in the second half");
        }
        sim.clearScripts();
        sim.largeBlocks(false);
    }

    /** Threads at once, each sending its own file and reading it back, over its own transport. */
    void load(String label, int threads) throws Exception {
        Kind[] kinds = {
            new Kind("TFTP", true, true, false, false, false),
            new Kind("STFTP", false, true, false, false, false),
            new Kind("STFTP encrypted", false, true, false, false, true),
            new Kind("STFTP IPv6", false, true, true, false, false),
        };
        CountDownLatch ready = new CountDownLatch(threads), go = new CountDownLatch(1);
        AtomicInteger identical = new AtomicInteger();
        List<Thread> running = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int n = t;
            Thread thread = new Thread(() -> {
                Kind send = kinds[n % kinds.length];
                Kind read = new Kind(send.name(), send.tftp(), false, send.ipv6(), send.large(), send.encrypted());
                String name = label + "-" + n;
                byte[] file = contents(20_000 + 3_001 * n, 1000 + n);
                ready.countDown();
                try {
                    go.await();
                } catch (InterruptedException e) {
                    return;
                }
                String wrong = transfer(send, name, file, null);
                if (wrong == null) wrong = transfer(read, name, file, null);
                if (wrong == null) identical.incrementAndGet();
                else fail(label + " thread " + n + " (" + send.name() + "): " + wrong);
            }, label + "-" + n);
            running.add(thread);
            thread.start();
        }
        ready.await();
        long start = System.nanoTime();
        go.countDown();
        for (Thread t : running) t.join();
        double seconds = (System.nanoTime() - start) / 1e9;
        System.out.printf("%s: %d threads, %d of %d files byte-identical both ways, %.1f s%n", label, threads,
                identical.get(), threads, seconds);
    }

    void loadWithDescriptorsOpen(int threads, int extra) throws Exception {
        List<FileInputStream> held = new ArrayList<>();
        try {
            for (int i = 0; i < extra; i++) held.add(new FileInputStream("/dev/null"));
            System.out.printf("descriptors: %d open, highest number %d%n", openDescriptors(), highestDescriptor());
            load("load with descriptors open", threads);
        } finally {
            for (FileInputStream s : held) s.close();
        }
    }

    /** Lets lingering controller transfers end and the collector run, so samples compare like with like. */
    void settle() throws InterruptedException {
        Thread.sleep(Long.getLong("kq.soak.settle.ms", 5000));
        System.gc();
        Thread.sleep(200);
    }

    static long openDescriptors() throws IOException {
        try (Stream<Path> s = Files.list(Path.of("/proc/self/fd"))) {
            return s.count();
        }
    }

    /** What the open descriptors are (files, sockets, pipes), for telling what a growth is. */
    static List<String> descriptorTargets() throws IOException {
        List<String> targets = new ArrayList<>();
        try (Stream<Path> s = Files.list(Path.of("/proc/self/fd"))) {
            for (Path p : (Iterable<Path>) s::iterator) {
                try {
                    targets.add(Files.readSymbolicLink(p).toString().replaceAll("\\[[0-9]+\\]", ""));
                } catch (IOException e) {
                    // closed meanwhile
                }
            }
        }
        return targets;
    }

    static long highestDescriptor() throws IOException {
        try (Stream<Path> s = Files.list(Path.of("/proc/self/fd"))) {
            return s.mapToLong(p -> Long.parseLong(p.getFileName().toString())).max().orElse(-1);
        }
    }

    static long residentKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return -1;
    }
}
