package de.norbix.kqcommon.sim;

import java.io.IOException;
import java.net.InetAddress;
import java.net.UnknownHostException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.function.Predicate;

/**
 * A simulated controller: a TFTP server over UDP (RFC 1350, octet mode) and an STFTP server
 * over TCP (TFTP packets in frames of a 2-byte big-endian length and the packet, optionally
 * with AES-128-OFB encrypted DATA payloads), serving and storing files in one directory.
 *
 * <pre>{@code
 * try (SimulatedController sim = SimulatedController.builder()
 *         .directory(dir)
 *         .keyFile(buildDir.resolve("library.key"))
 *         .start()) {
 *     sim.script("cfg.bin", Script.create().on(PacketKind.DATA, 2).drop());
 *     ... run the client ...
 *     Transfer t = sim.awaitTransfer("cfg.bin", Duration.ofSeconds(10));
 *     assertEquals(Transfer.Outcome.COMPLETED, t.outcome(), t.transcript());
 * }
 * }</pre>
 *
 * <p>Every transfer gets the script registered for its file name, or else the default script,
 * as it stands when the transfer starts; see {@link Script}. Every transfer is recorded as a
 * {@link Transfer} with its transcript. The simulated controller is thread-safe and runs each
 * transfer on a thread of its own, for at most {@link Builder#maxClients} clients of each transport
 * at once ({@link Builder#maxClientsPerAddress} from one source address,
 * {@link Builder#maxClientsPerUser} of one local user); files are served and
 * stored as streams, uploads up to {@link Builder#maxFileSize}, no transfer outlasts
 * {@link Builder#transferTimeout}, and none goes on slower than {@link Builder#minimumRate}.
 */
public final class SimulatedController implements AutoCloseable {
    /** The settings; {@link #start()} binds the sockets. */
    public static final class Builder {
        Path directory;
        InetAddress address = loopback("127.0.0.1");
        InetAddress address6 = loopback("::1");
        InetAddress strangerAddress = loopback("127.0.0.2");
        List<InetAddress> addresses = List.of();
        int tftpPort = 69;
        int stftpPort = 57007;
        boolean tftp = true;
        boolean stftp = true;
        boolean largeBlocks;
        byte[] key;
        long retransmitNanos = Duration.ofSeconds(1).toNanos();
        int retries = 5;
        long idleNanos = Duration.ofSeconds(90).toNanos();
        long lingerNanos = Duration.ofSeconds(1).toNanos();
        boolean transcripts = true;
        boolean reackDuplicates = true;
        int retained = 1000;
        int maxClients = 256;
        int maxClientsPerAddress = 16;
        int maxClientsPerUser = 16;
        long minimumRate = 1024;
        long rateWindowNanos = Duration.ofSeconds(30).toNanos();
        long maxFileSize = 256L << 20;
        long transferNanos = Duration.ofMinutes(30).toNanos();
        Consumer<Transfer> onFinished = t -> {};

        Builder() {}

        /** The directory served and written to (created if missing). Required. */
        public Builder directory(Path dir) {
            directory = dir;
            return this;
        }

        /** The IPv4 address for TFTP and STFTP (default 127.0.0.1). */
        public Builder address(InetAddress a) {
            address = a;
            return this;
        }

        /** The IPv6 address STFTP also listens on (default ::1); null listens on IPv4 only. */
        public Builder address6(InetAddress a) {
            address6 = a;
            return this;
        }

        /**
         * Plays one controller per address instead of the one at {@link #address}/{@link #address6}:
         * each serves TFTP (IPv4 addresses) and STFTP on the same ports, from a directory of its own
         * inside the directory, named by {@link SimulatedController#directoryName(InetAddress)}. With
         * port 0 the first address picks the port and the others take the same one.
         */
        public Builder addresses(List<InetAddress> list) {
            if (list.isEmpty()) throw new IllegalArgumentException("no addresses");
            addresses = List.copyOf(list);
            return this;
        }

        /** The address strangers send from (default 127.0.0.2). */
        public Builder strangerAddress(InetAddress a) {
            strangerAddress = a;
            return this;
        }

        /** The TFTP request port (default 69; 0 picks a free port, see {@link SimulatedController#tftpPort()}). */
        public Builder tftpPort(int port) {
            tftpPort = port;
            return this;
        }

        /** The STFTP port (default 57007; 0 picks a free port). */
        public Builder stftpPort(int port) {
            stftpPort = port;
            return this;
        }

        /** Whether to run TFTP over UDP (default true). */
        public Builder tftp(boolean on) {
            tftp = on;
            return this;
        }

        /** Whether to run STFTP over TCP (default true). */
        public Builder stftp(boolean on) {
            stftp = on;
            return this;
        }

        /** STFTP block size 16380 instead of 512 (the request does not say; both ends must agree). */
        public Builder largeBlocks(boolean on) {
            largeBlocks = on;
            return this;
        }

        /** The 16-byte AES-128 key of encrypted STFTP transfers. */
        public Builder key(byte[] k) {
            if (k.length != 16) throw new IllegalArgumentException("the key has 16 bytes");
            key = k.clone();
            return this;
        }

        /** Reads the key from a file of 32 hexadecimal digits (white space around them is allowed). */
        public Builder keyFile(Path file) throws IOException {
            return key(parseKey(Files.readString(file, StandardCharsets.US_ASCII)));
        }

        /** How long to wait for an answer before sending again over TFTP (default 1 s). */
        public Builder retransmitTimeout(Duration d) {
            retransmitNanos = d.toNanos();
            return this;
        }

        /** How often to send again before giving up (default 5). */
        public Builder retries(int n) {
            retries = n;
            return this;
        }

        /**
         * The longest wait for a silent client: never-answer scripts, and over STFTP for a whole
         * frame, however it trickles in (default 90 s).
         */
        public Builder idleTimeout(Duration d) {
            idleNanos = d.toNanos();
            return this;
        }

        /**
         * The most clients served at once, for TFTP and for STFTP each (default 256): connections
         * and transfers beyond it are answered ERROR 0 "too many clients" and closed at once. A
         * TFTP transfer counts until its outcome is decided (its linger does not), an STFTP
         * connection until it is closed.
         */
        public Builder maxClients(int n) {
            if (n < 1) throw new IllegalArgumentException("at least one client");
            maxClients = n;
            return this;
        }

        /**
         * The most clients served at once from one source address at one controller address, for
         * each transport (default 16); beyond it as beyond {@link #maxClients}.
         */
        public Builder maxClientsPerAddress(int n) {
            if (n < 1) throw new IllegalArgumentException("at least one client");
            maxClientsPerAddress = n;
            return this;
        }

        /**
         * The most clients of one local user served at once at one controller address, for each
         * transport (default 16), from whatever addresses: on Linux the owner of a loopback
         * client's socket is looked up in the kernel's socket tables, and that owner's clients
         * from one address count only against its own share of {@link #maxClientsPerAddress}.
         * Where the owner is not learned, the address's share alone applies.
         */
        public Builder maxClientsPerUser(int n) {
            if (n < 1) throw new IllegalArgumentException("at least one client");
            maxClientsPerUser = n;
            return this;
        }

        /**
         * The slowest a transfer may go: one that moves fewer than {@code bytesPerSecond} file bytes
         * in a {@code window} (default 1024 bytes a second over 30 s) is ended at the window's end,
         * except while a script keeps the controller itself silent or holds it to a
         * {@link Script#rate(long)}. 0 bytes turns it off.
         */
        public Builder minimumRate(long bytesPerSecond, Duration window) {
            if (bytesPerSecond < 0 || window.isNegative() || window.isZero()) {
                throw new IllegalArgumentException("a rate is not negative, a window is longer than 0");
            }
            minimumRate = bytesPerSecond;
            rateWindowNanos = window.toNanos();
            return this;
        }

        /**
         * The largest file a client may store (default 256 MiB); past it the upload is answered
         * ERROR 3 and nothing is stored. An upload goes to disk as it arrives, so the heap bounds
         * no size.
         */
        public Builder maxFileSize(long bytes) {
            if (bytes < 0) throw new IllegalArgumentException("a size is not negative");
            maxFileSize = bytes;
            return this;
        }

        /** The longest a transfer may take from its request to its end, however busy the client (default 30 min). */
        public Builder transferTimeout(Duration d) {
            transferNanos = d.toNanos();
            return this;
        }

        /** How long a TFTP transfer still listens and records after its end (default 1 s). */
        public Builder linger(Duration d) {
            lingerNanos = d.toNanos();
            return this;
        }

        /** Whether to record transcripts (default true; off for long soak runs). */
        public Builder transcripts(boolean on) {
            transcripts = on;
            return this;
        }

        /**
         * Whether a repeated DATA of a TFTP write is acknowledged again (default true, as RFC 1350
         * allows); at most once per half retransmission time-out, so duplicates cannot multiply.
         */
        public Builder reackDuplicates(boolean on) {
            reackDuplicates = on;
            return this;
        }

        /** How many finished transfers to keep (default 1000; the oldest go first). */
        public Builder retainTransfers(int n) {
            retained = n;
            return this;
        }

        /** Called on the transfer's thread when a transfer finishes. */
        public Builder onFinished(Consumer<Transfer> c) {
            onFinished = c;
            return this;
        }

        /** Binds the sockets and starts serving. */
        public SimulatedController start() throws IOException {
            if (directory == null) throw new IllegalStateException("no directory");
            SimulatedController sim = new SimulatedController(this);
            try {
                sim.startServices();
            } catch (IOException | RuntimeException e) {
                sim.close();
                throw e;
            }
            return sim;
        }
    }

    final Builder config;
    final FileStore store;
    private final Map<InetAddress, FileStore> stores = new ConcurrentHashMap<>();
    private final Map<InetAddress, Script> addressScripts = new ConcurrentHashMap<>();
    final ExecutorService threads = Executors.newCachedThreadPool(r -> {
        Thread t = new Thread(r, "simulated-controller");
        t.setDaemon(true);
        return t;
    });
    private final Map<String, Script> scripts = new ConcurrentHashMap<>();
    private volatile Script defaultScript = Script.create();
    private volatile boolean largeBlocks;
    private final List<Transfer> transfers = new ArrayList<>();
    private final Deque<Transfer> finishedOrder = new ArrayDeque<>();
    private int nextId = 1;
    final Places tftpPlaces;
    final Places stftpPlaces;
    /** Ends transfers that outlast {@link Builder#transferTimeout}. */
    final java.util.concurrent.ScheduledThreadPoolExecutor timer = new java.util.concurrent.ScheduledThreadPoolExecutor(1,
            r -> {
                Thread t = new Thread(r, "simulated-controller-timer");
                t.setDaemon(true);
                return t;
            });
    private volatile boolean closed;
    private final List<TftpService> tftp = new ArrayList<>();
    private StftpService stftp;

    private SimulatedController(Builder b) throws IOException {
        config = b;
        store = new FileStore(b.directory);
        for (InetAddress a : b.addresses) stores.put(a, new FileStore(b.directory.resolve(directoryName(a))));
        largeBlocks = b.largeBlocks;
        tftpPlaces = new Places(b.maxClients, b.maxClientsPerAddress, b.maxClientsPerUser, timer);
        stftpPlaces = new Places(b.maxClients, b.maxClientsPerAddress, b.maxClientsPerUser, timer);
        timer.setRemoveOnCancelPolicy(true);  // a transfer that ended takes its time limit along
    }

    public static Builder builder() {
        return new Builder();
    }

    private void startServices() throws IOException {
        boolean several = !config.addresses.isEmpty();
        List<InetAddress> served = several ? config.addresses : List.of(config.address);
        if (config.tftp) {
            int port = config.tftpPort;
            for (InetAddress a : served) {
                if (!(a instanceof java.net.Inet4Address)) continue;
                TftpService t = new TftpService(this, a, port);
                tftp.add(t);
                port = t.port();
            }
        }
        if (config.stftp) {
            List<InetAddress> optional = several || config.address6 == null ? List.of() : List.of(config.address6);
            stftp = new StftpService(this, served, optional);
        }
    }

    /** The name of an address's own directory: its short text, with ':' and '%' as '_'. */
    public static String directoryName(InetAddress a) {
        return addressText(a).replace(':', '_').replace('%', '_');
    }

    /** An address as people write it: IPv6 with its longest run of zero groups shortened to "::". */
    public static String addressText(InetAddress a) {
        String text = a.getHostAddress();
        if (!(a instanceof java.net.Inet6Address)) return text;
        int pct = text.indexOf('%');
        String scope = pct < 0 ? "" : text.substring(pct);
        String[] groups = (pct < 0 ? text : text.substring(0, pct)).split(":");
        int bestStart = -1;
        int bestLen = 1;
        for (int i = 0; i < groups.length; i++) {
            int j = i;
            while (j < groups.length && groups[j].equals("0")) j++;
            if (j - i > bestLen) {
                bestStart = i;
                bestLen = j - i;
            }
        }
        if (bestStart < 0) return text;
        String head = String.join(":", java.util.Arrays.copyOfRange(groups, 0, bestStart));
        String tail = String.join(":", java.util.Arrays.copyOfRange(groups, bestStart + bestLen, groups.length));
        return head + "::" + tail + scope;
    }

    /**
     * The key check value: the first 3 bytes of the key's AES-128 encryption of 16 zero bytes, as
     * 6 hexadecimal digits; the same key gives the same value on every side, and the key stays secret.
     */
    public static String checkValue(byte[] key) {
        try {
            javax.crypto.Cipher aes = javax.crypto.Cipher.getInstance("AES/ECB/NoPadding");
            aes.init(javax.crypto.Cipher.ENCRYPT_MODE, new javax.crypto.spec.SecretKeySpec(key, "AES"));
            byte[] block = aes.doFinal(new byte[16]);
            return String.format("%02X%02X%02X", block[0], block[1], block[2]);
        } catch (java.security.GeneralSecurityException e) {
            throw new IllegalStateException("AES-128 is not available", e);
        }
    }

    /**
     * A literal IPv4 (dotted quad) or IPv6 address; never a host name, which would be looked up.
     *
     * @throws IllegalArgumentException when the text is no such address
     */
    public static InetAddress literalAddress(String text) {
        // InetAddress takes a text with a colon as an IPv6 literal, never as a name to look up.
        if (!text.matches("\\d{1,3}(\\.\\d{1,3}){3}") && !text.contains(":")) {
            throw new IllegalArgumentException("not an address: " + text);
        }
        try {
            return InetAddress.getByName(text);
        } catch (UnknownHostException e) {
            throw new IllegalArgumentException("not an address: " + text);
        }
    }

    /** The key in a key file: 32 hexadecimal digits. */
    public static byte[] parseKey(String text) {
        String t = text.strip();
        if (!t.matches("[0-9A-Fa-f]{32}")) throw new IllegalArgumentException("a key is 32 hexadecimal digits");
        byte[] k = new byte[16];
        for (int i = 0; i < 16; i++) k[i] = (byte) Integer.parseInt(t.substring(2 * i, 2 * i + 2), 16);
        return k;
    }

    private static InetAddress loopback(String text) {
        try {
            return InetAddress.getByName(text);
        } catch (UnknownHostException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The directory (its real path). */
    public Path directory() {
        return store.root();
    }

    /** The bound TFTP request port, or -1 when TFTP is off. */
    public int tftpPort() {
        return tftp.isEmpty() ? -1 : tftp.get(0).port();
    }

    /** The addresses served: the one of {@link #address()}, or those given to {@link Builder#addresses}. */
    public List<InetAddress> addresses() {
        return config.addresses.isEmpty() ? List.of(config.address) : config.addresses;
    }

    /** The directory of the controller at {@code controller} (the one directory unless each address has its own). */
    public Path directory(InetAddress controller) {
        return storeFor(controller).root();
    }

    /** The bound STFTP port, or -1 when STFTP is off. */
    public int stftpPort() {
        return stftp == null ? -1 : stftp.port();
    }

    /** The bound IPv6 STFTP port (the IPv4 one), or -1 when STFTP is off or IPv6 could not be bound. */
    public int stftpPort6() {
        return stftp == null ? -1 : stftp.port6();
    }

    /** The 16-byte key of encrypted STFTP transfers (a copy), or null when none was set. */
    public byte[] key() {
        return config.key == null ? null : config.key.clone();
    }

    /** Switches the STFTP block size for transfers that start from now on. */
    public void largeBlocks(boolean on) {
        largeBlocks = on;
    }

    /** The IPv4 address served on. */
    public InetAddress address() {
        return config.address;
    }

    /** The IPv6 address STFTP listens on, or null. */
    public InetAddress address6() {
        return config.address6;
    }

    /** The STFTP block size of transfers that start now (512 or 16380) unless a script sets another. */
    public int stftpBlockSize() {
        return largeBlocks ? 16380 : 512;
    }

    /** The script for transfers of any file without a script of its own (replaces the previous one). */
    public void script(Script script) {
        defaultScript = script == null ? Script.create() : script;
    }

    /** The script for transfers of {@code fileName}; it wins over the default script. */
    public void script(String fileName, Script script) {
        scripts.put(fileName, script);
    }

    /** Drops every script (of names, of addresses, the default one): all transfers behave. */
    public void clearScripts() {
        scripts.clear();
        addressScripts.clear();
        defaultScript = Script.create();
    }

    /**
     * The script for every transfer with the controller at {@code controller} (one of {@link #addresses()});
     * it wins over the scripts of file names and the default script. Null drops it.
     */
    public void script(InetAddress controller, Script script) {
        if (script == null) addressScripts.remove(controller); else addressScripts.put(controller, script);
    }

    Script defaultScript() {
        return defaultScript;
    }

    Script scriptFor(InetAddress controller, String fileName) {
        Script s = controller == null ? null : addressScripts.get(controller);
        if (s == null && fileName != null) s = scripts.get(fileName);
        return s != null ? s : defaultScript;
    }

    /** The script of a request: one limited to its Nth write gives way to the default script elsewhere. */
    Script scriptForRequest(InetAddress controller, Request req) {
        Script s = scriptFor(controller, req.name());
        if (s.onlyWrite == 0) return s;
        return !req.isRead() && s.writes.incrementAndGet() == s.onlyWrite ? s : defaultScript;
    }

    FileStore storeFor(InetAddress controller) {
        FileStore s = controller == null ? null : stores.get(controller);
        return s != null ? s : store;
    }

    /** What a read of {@code fileName} serves: the script's bytes, or else the file. */
    java.io.InputStream contentFor(Script script, InetAddress controller, String fileName)
            throws FileStore.Refused, FileStore.Failed {
        if (script.content != null) return new java.io.ByteArrayInputStream(script.content);
        try {
            return storeFor(controller).open(fileName);
        } catch (IOException e) {
            throw new FileStore.Failed("cannot read " + fileName, e);
        }
    }

    /** The next block of what a read serves: up to {@code len} bytes, fewer only at the end. */
    static int readBlock(java.io.InputStream in, byte[] buffer, int len, String fileName) throws FileStore.Failed {
        try {
            return in.readNBytes(buffer, 0, len);
        } catch (IOException e) {
            throw new FileStore.Failed("cannot read " + fileName, e);
        }
    }

    /**
     * Watches a running transfer's rate: at the end of each window of {@link Builder#minimumRate}
     * in which fewer bytes moved (and {@code exempt} was false), runs {@code end} once. Cancel the
     * returned future when the transfer ends; null when the rate is not watched.
     */
    java.util.concurrent.ScheduledFuture<?> watchRate(Transfer t, java.util.function.BooleanSupplier exempt,
            Runnable end) {
        if (config.minimumRate == 0) return null;
        long window = config.rateWindowNanos;
        long least = (long) Math.min(Long.MAX_VALUE, (double) config.minimumRate * window / 1e9);
        long[] before = {0};
        boolean[] ended = {false};
        return timer.scheduleAtFixedRate(() -> {
            long now = t.bytes();
            boolean slow = now - before[0] < least && !exempt.getAsBoolean();
            before[0] = now;
            if (slow && !ended[0]) {
                ended[0] = true;
                end.run();
            }
        }, window, window, TimeUnit.NANOSECONDS);
    }

    /** Why a transfer that {@link #watchRate} ended was ended. */
    String tooSlow() {
        return "slower than " + config.minimumRate + " bytes/s over " + config.rateWindowNanos / 1_000_000 + " ms";
    }

    /** The ERROR of a client turned away by {@link Builder#maxClients}. */
    static byte[] tooManyClients() {
        return Packets.error(0, "too many clients");
    }

    /** Records a client turned away, and why. */
    void turnedAway(Transfer.Transport transport, java.net.InetSocketAddress client, InetAddress controller,
            String why) {
        Transfer t = newTransfer(transport, client, controller);
        t.finish(Transfer.Outcome.REFUSED, why);
        t.close();
    }

    /** Why an upload past {@link Builder#maxFileSize} was refused. */
    static String tooLarge(long maxFileSize) {
        return "larger than " + maxFileSize + " bytes, the most it stores";
    }

    /** The transfer's end in words when the simulated controller itself failed (never the client's fault). */
    static String ownFailure(Throwable e) {
        if (e instanceof OutOfMemoryError) return "the simulated controller ran out of memory";
        if (e instanceof FileStore.Failed) return "the simulated controller failed: " + e.getMessage();
        return "the simulated controller failed: " + e;
    }

    Transfer newTransfer(Transfer.Transport transport, java.net.InetSocketAddress client, InetAddress controller) {
        Transfer t;
        synchronized (transfers) {
            t = new Transfer(nextId++, transport, client, controller, config.transcripts);
            transfers.add(t);
            transfers.notifyAll();
        }
        t.onRequest(() -> {
            synchronized (transfers) {
                transfers.notifyAll();
            }
        });
        t.onFinish(() -> finished(t));
        return t;
    }

    private void finished(Transfer t) {
        synchronized (transfers) {
            finishedOrder.addLast(t);
            while (finishedOrder.size() > config.retained) transfers.remove(finishedOrder.removeFirst());
            transfers.notifyAll();
        }
        try {
            config.onFinished.accept(t);
        } catch (RuntimeException e) {
            // a listener's fault must not stop the transfer's thread from closing its sockets
        }
    }

    /** All transfers retained so far, in the order they started. */
    public List<Transfer> transfers() {
        synchronized (transfers) {
            return new ArrayList<>(transfers);
        }
    }

    /** Forgets all transfers recorded so far (running ones go on, unlisted). */
    public void clearTransfers() {
        synchronized (transfers) {
            transfers.clear();
            finishedOrder.clear();
        }
    }

    /**
     * Waits until at least one transfer of {@code fileName} exists and all of them are finished,
     * and returns the last one to start.
     *
     * @throws IllegalStateException when that does not happen within {@code timeout}
     */
    public Transfer awaitTransfer(String fileName, Duration timeout) throws InterruptedException {
        List<Transfer> found = awaitTransfers(t -> fileName.equals(t.fileName()), 1, timeout);
        return found.get(found.size() - 1);
    }

    /**
     * Waits until at least {@code count} transfers accepted by {@code filter} exist and all
     * transfers it accepts are finished; returns them in the order they started.
     *
     * @throws IllegalStateException when that does not happen within {@code timeout}
     */
    public List<Transfer> awaitTransfers(Predicate<Transfer> filter, int count, Duration timeout)
            throws InterruptedException {
        return await(filter, count, true, timeout);
    }

    /**
     * Waits until at least {@code count} transfers accepted by {@code filter} are retained,
     * finished or still running (a transfer is there from its connection or first datagram, its
     * request once read); returns them in the order they started. The filter is asked again when
     * a transfer starts, gets its request or finishes.
     *
     * @throws IllegalStateException when that does not happen within {@code timeout}
     */
    public List<Transfer> awaitStarted(Predicate<Transfer> filter, int count, Duration timeout)
            throws InterruptedException {
        return await(filter, count, false, timeout);
    }

    private List<Transfer> await(Predicate<Transfer> filter, int count, boolean finished, Duration timeout)
            throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        synchronized (transfers) {
            while (true) {
                List<Transfer> found = new ArrayList<>();
                boolean allDone = true;
                for (Transfer t : transfers) {
                    if (!filter.test(t)) continue;
                    found.add(t);
                    allDone &= t.isFinished();
                }
                if ((allDone || !finished) && found.size() >= count) return found;
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    throw new IllegalStateException("transfers not " + (finished ? "finished" : "started") + " within "
                            + timeout + ": " + found);
                }
                TimeUnit.NANOSECONDS.timedWait(transfers, Math.min(left, 100_000_000L));
            }
        }
    }

    /** Waits until {@code count} transfers in all exist and are finished. */
    public List<Transfer> awaitTransfers(int count, Duration timeout) throws InterruptedException {
        return awaitTransfers(t -> true, count, timeout);
    }

    /** TFTP datagrams at the request port that belonged to no transfer (answered as RFC 1350 says). */
    public List<Packet> strays() {
        List<Packet> all = new ArrayList<>();
        for (TftpService t : tftp) all.addAll(t.strays());
        return all;
    }

    boolean isClosed() {
        return closed;
    }

    /** Stops serving: closes the listening sockets and ends running transfers. */
    @Override
    public void close() {
        closed = true;
        tftpPlaces.close();
        stftpPlaces.close();
        for (TftpService t : tftp) t.close();
        if (stftp != null) stftp.close();
        threads.shutdownNow();
        timer.shutdownNow();
        try {
            threads.awaitTermination(5, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        for (Transfer t : transfers()) t.close();
    }
}
