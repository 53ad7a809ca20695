package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.sim.Transfer;
import java.io.IOException;
import java.io.PrintWriter;
import java.net.Inet4Address;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "simulate", mixinStandardHelpOptions = true,
        description = {SimulateCommand.SUMMARY,
                "With several addresses it plays one controller per address, each with its own directory"
                + " DIR/ADDRESS (':' written '_'). It prints a line when it is ready, with the check value of its"
                + " key, and a line per finished transfer.",
                "Ports below 1024 need privileges; run it in a private network namespace"
                + " (unshare -rn) or choose other ports.",
                "Faults on command (--rate, --silent, --error-at, --corrupt-stored, --fail-write-after, --drop)"
                + " apply to every controller, or with --faulty to those named."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool simulate ./controller-files",
                  "  kqtool simulate ./controller-files --large-blocks --no-tftp",
                  "  kqtool simulate ./fleet --address 127.0.1.1-127.0.1.200",
                  "  kqtool simulate ./files --tftp-port 6969 --stftp-port 57070",
                  "  kqtool simulate ./files --rate 20K",
                  "  kqtool simulate ./fleet --address 127.0.1.1-127.0.1.9 --faulty 127.0.1.2 \\",
                  "      --error-at 0:2:'Access violation'"})
final class SimulateCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Runs the simulated controller until interrupted: TFTP on UDP port 69 and STFTP on TCP"
            + " port 57007, serving the files in DIR and storing the files sent to it there.";

    /** The most addresses one simulated controller process plays. */
    static final int MAX_ADDRESSES = 4096;

    @Spec CommandSpec command;

    @Mixin SimulateFaults faults;

    @Parameters(index = "0", paramLabel = "DIR", description = "The controller's files (created if missing).")
    Path directory;

    @Option(names = "--address", paramLabel = "ADDRESS",
            description = "An address to listen on (default 127.0.0.1): IPv4, IPv6 (STFTP only), or an IPv4 range"
                    + " FIRST-LAST; repeat it for more.")
    List<String> addressTexts = new ArrayList<>();

    @Option(names = "--address6", paramLabel = "IPV6",
            description = "With one --address: the IPv6 address STFTP also listens on (default ::1); 'none' for"
                    + " IPv4 only.")
    String address6;

    @Option(names = "--tftp-port", paramLabel = "PORT", defaultValue = "69",
            description = "The TFTP request port (default: ${DEFAULT-VALUE}).")
    int tftpPort;

    @Option(names = "--stftp-port", paramLabel = "PORT", defaultValue = "57007",
            description = "The STFTP port (default: ${DEFAULT-VALUE}).")
    int stftpPort;

    @Option(names = "--no-tftp", description = "Serve STFTP only.") boolean noTftp;

    @Option(names = "--no-stftp", description = "Serve TFTP only.") boolean noStftp;

    @Option(names = "--large-blocks", description = "STFTP with 16380-byte blocks (the client must use the same).")
    boolean largeBlocks;

    @Option(names = "--key", paramLabel = "HEX",
            description = "The library key for encrypted STFTP, 32 hexadecimal digits, for scripts only: a command"
                    + " line is visible to other users (process list); --key-file keeps it off."
                    + " Default: the key file of the build tree beside kqtool.")
    String keyHex;

    @Option(names = "--key-file", paramLabel = "FILE", description = "Read the library key from FILE; - for standard input.")
    Path keyFile;

    @Option(names = "--max-clients", paramLabel = "N", defaultValue = "256",
            description = "The most clients served at once, over TFTP and over STFTP each; more are answered ERROR"
                    + " and closed (default: ${DEFAULT-VALUE}).")
    int maxClients;

    @Option(names = "--max-clients-per-address", paramLabel = "N", defaultValue = "16",
            description = "The most of them from one source address at one controller address"
                    + " (default: ${DEFAULT-VALUE}).")
    int maxClientsPerAddress;

    @Option(names = "--max-clients-per-user", paramLabel = "N", defaultValue = "16",
            description = "The most of them of one local user at one controller address, from whatever addresses"
                    + " (on Linux, from the owner of a loopback client's socket; a user's clients from one address"
                    + " count only against that user's share of it) (default: ${DEFAULT-VALUE}).")
    int maxClientsPerUser;

    @Option(names = "--max-file-size", paramLabel = "BYTES",
            description = "The largest file a client may store; past it: ERROR 3 (default: 256 MiB).")
    Long maxFileSize;

    @Option(names = "--idle-timeout", paramLabel = "SECONDS", defaultValue = "90",
            description = "The longest wait for a silent client, for a whole STFTP frame (default: ${DEFAULT-VALUE}).")
    long idleSeconds;

    @Option(names = "--max-transfer-time", paramLabel = "SECONDS", defaultValue = "1800",
            description = "The longest a transfer may take (default: ${DEFAULT-VALUE}).")
    long transferSeconds;

    private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss.SSS");

    @Override
    public Integer call() throws Exception {
        if (noTftp && noStftp) throw ToolFailure.usage("--no-tftp and --no-stftp leave nothing to serve");
        for (int p : new int[] {tftpPort, stftpPort}) {
            if (p < 0 || p > 65535) throw ToolFailure.usage("not a port: " + p);
        }
        if (maxClients < 1) throw ToolFailure.usage("--max-clients: at least 1");
        if (maxClientsPerAddress < 1) throw ToolFailure.usage("--max-clients-per-address: at least 1");
        if (maxClientsPerUser < 1) throw ToolFailure.usage("--max-clients-per-user: at least 1");
        if (maxFileSize != null && maxFileSize < 0) throw ToolFailure.usage("--max-file-size: not negative");
        if (idleSeconds < 1 || transferSeconds < 1) throw ToolFailure.usage("a time limit is at least 1 second");
        faults.check();
        byte[] key = key();
        List<InetAddress> addresses = addresses();
        List<InetAddress> faulty = expand("--faulty", faults.faulty);
        for (InetAddress a : faulty) {
            if (!addresses.contains(a)) {
                throw ToolFailure.usage("--faulty: not an address it serves: " + SimulatedController.addressText(a));
            }
        }
        boolean several = addresses.size() > 1;
        if (several && address6 != null) throw ToolFailure.usage("--address6 goes with one --address only");
        if (Files.exists(directory) && !Files.isDirectory(directory)) {
            throw new ToolFailure("not a directory: " + directory);
        }
        PrintWriter out = command.commandLine().getOut();
        SimulatedController.Builder builder = SimulatedController.builder()
                .directory(directory)
                .tftpPort(tftpPort)
                .stftpPort(stftpPort)
                .tftp(!noTftp)
                .stftp(!noStftp)
                .largeBlocks(largeBlocks)
                .transcripts(false)
                .retainTransfers(16)
                .maxClients(maxClients)
                .maxClientsPerAddress(maxClientsPerAddress)
                .maxClientsPerUser(maxClientsPerUser)
                .idleTimeout(java.time.Duration.ofSeconds(idleSeconds))
                .transferTimeout(java.time.Duration.ofSeconds(transferSeconds))
                .onFinished(t -> log(out, t, several));
        if (several) {
            builder.addresses(addresses);
        } else {
            builder.address(addresses.get(0));
            builder.address6(address6 == null ? InetAddress.getByName("::1")
                    : "none".equals(address6) ? null : literal("--address6", address6));
        }
        if (maxFileSize != null) builder.maxFileSize(maxFileSize);
        if (key != null) builder.key(key);
        CountDownLatch stop = new CountDownLatch(1);
        SimulatedController sim;
        try {
            sim = builder.start();
        } catch (IOException e) {
            String why = ToolFailure.describe(e);
            boolean privileged = why.toLowerCase(java.util.Locale.ROOT).contains("permission denied");
            throw new ToolFailure("cannot listen on " + (several ? addresses.size() + " addresses"
                    : SimulatedController.addressText(addresses.get(0))) + " (TFTP port " + tftpPort + ", STFTP port "
                    + stftpPort + "): " + why + (privileged ? "; ports below 1024 need privileges" : ""));
        }
        try (SimulatedController running = sim) {
            faults.apply(running, faulty);
            Runtime.getRuntime().addShutdownHook(new Thread(stop::countDown, "kqtool-simulate-stop"));
            synchronized (out) {
                out.println(ready(running, key));
                out.flush();
            }
            stop.await();
        }
        return 0;
    }

    private String ready(SimulatedController sim, byte[] key) {
        List<InetAddress> served = sim.addresses();
        StringBuilder s = new StringBuilder("simulated controller ready: ");
        if (served.size() > 1) {
            s.append(served.size()).append(" controllers, ").append(SimulatedController.addressText(served.get(0)))
                    .append(" to ").append(SimulatedController.addressText(served.get(served.size() - 1)))
                    .append(',');
            if (sim.tftpPort() >= 0) s.append(" TFTP port ").append(sim.tftpPort());
            if (sim.stftpPort() >= 0) s.append(sim.tftpPort() >= 0 ? "," : "").append(" STFTP port ").append(sim.stftpPort());
        } else {
            String a = SimulatedController.addressText(served.get(0));
            if (sim.tftpPort() >= 0) s.append("TFTP ").append(a).append(':').append(sim.tftpPort());
            if (sim.stftpPort() >= 0) {
                s.append(sim.tftpPort() >= 0 ? ", " : "").append("STFTP ").append(a).append(':').append(sim.stftpPort());
                if (sim.stftpPort6() >= 0) {
                    s.append(" and [").append(SimulatedController.addressText(sim.address6())).append("]:")
                            .append(sim.stftpPort6());
                }
            }
        }
        if (sim.stftpPort() >= 0) s.append(" (").append(sim.stftpBlockSize()).append("-byte blocks)");
        s.append(key == null ? "; no key: encrypted STFTP is refused"
                : "; key check value " + SimulatedController.checkValue(key));
        s.append("; files in ").append(sim.directory()).append(served.size() > 1 ? "/ADDRESS" : "");
        return s.append(faults.describe()).toString();
    }

    /**
     * "2026-12-24 09:30:00.123 STFTP 127.0.0.1:45678 read cfg.bin at 127.0.1.5: 3000 bytes, completed",
     * with "N datagrams lost, " before the outcome where --drop took any.
     */
    private static void log(PrintWriter out, Transfer t, boolean several) {
        StringBuilder s = new StringBuilder(LocalDateTime.now().format(TIME)).append(' ').append(t.transport())
                .append(' ').append(SimulatedController.addressText(t.client().getAddress())).append(':')
                .append(t.client().getPort());
        if (t.request() == null) {
            s.append(" (no request)");
        } else {
            s.append(t.isRead() ? " read " : " wrote ").append(t.fileName());
            if (t.isEncrypted()) s.append(" encrypted");
        }
        if (several) s.append(" at ").append(SimulatedController.addressText(t.controller()));
        s.append(": ").append(t.bytes()).append(" bytes, ");
        if (t.lost() > 0) s.append(t.lost()).append(" datagrams lost, ");
        s.append(t.outcome().name().toLowerCase(java.util.Locale.ROOT).replace('_', ' '));
        if (!t.detail().isEmpty()) s.append(" (").append(t.detail()).append(')');
        synchronized (out) {
            out.println(Terminal.safe(s.toString()));
            out.flush();
        }
    }

    /** The --address texts, ranges expanded; 127.0.0.1 without any. */
    private List<InetAddress> addresses() throws ToolFailure {
        if (addressTexts.isEmpty()) addressTexts.add("127.0.0.1");
        return expand("--address", addressTexts);
    }

    /** Addresses and IPv4 ranges FIRST-LAST of {@code option}, expanded, each once. */
    private static List<InetAddress> expand(String option, List<String> texts) throws ToolFailure {
        List<InetAddress> all = new ArrayList<>();
        for (String text : texts) {
            int dash = text.indexOf('-');
            if (dash < 0) {
                all.add(literal(option, text));
            } else {
                InetAddress first = literal(option, text.substring(0, dash));
                InetAddress last = literal(option, text.substring(dash + 1));
                if (!(first instanceof Inet4Address) || !(last instanceof Inet4Address)) {
                    throw ToolFailure.usage(option + ": a range is of IPv4 addresses: " + text);
                }
                long from = ipv4(first);
                long to = ipv4(last);
                if (to < from) throw ToolFailure.usage(option + ": the range ends before it starts: " + text);
                if (to - from >= MAX_ADDRESSES) throw ToolFailure.usage(option + ": more than " + MAX_ADDRESSES + " addresses: " + text);
                for (long a = from; a <= to; a++) all.add(ipv4(a));
            }
            if (all.size() > MAX_ADDRESSES) throw ToolFailure.usage(option + ": more than " + MAX_ADDRESSES + " addresses");
        }
        if (all.stream().distinct().count() != all.size()) throw ToolFailure.usage(option + ": an address is given twice");
        return all;
    }

    private static long ipv4(InetAddress a) {
        long v = 0;
        for (byte b : a.getAddress()) v = v << 8 | (b & 0xFF);
        return v;
    }

    private static InetAddress ipv4(long v) throws ToolFailure {
        byte[] b = {(byte) (v >> 24), (byte) (v >> 16), (byte) (v >> 8), (byte) v};
        try {
            return InetAddress.getByAddress(b);
        } catch (java.net.UnknownHostException e) {
            throw ToolFailure.usage("not an address: " + v);
        }
    }

    private byte[] key() throws Exception {
        if (keyHex != null && keyFile != null) throw ToolFailure.usage("--key and --key-file cannot be combined");
        try {
            if (keyHex != null) {
                KeyCommand.warnVisible(command, "--key", "--key-file");
                return SimulatedController.parseKey(keyHex);
            }
            Path file = keyFile;
            if (file == null) {
                String buildDir = System.getProperty("kq.build.dir");
                if (buildDir == null) return null;
                file = Path.of(buildDir, "library.key");
                if (!Files.isRegularFile(file)) return null;
            }
            byte[] text;
            try {
                text = LocalFiles.read(file.toString(), Streams.stdin);
            } catch (IOException e) {
                if (keyFile != null) throw e;
                // A tree built by another user (root, say) keeps its key from everyone else.
                throw new ToolFailure(ToolFailure.describe(e) + " (the build tree's library key): pass the key with --key-file FILE");
            }
            return SimulatedController.parseKey(new String(text, java.nio.charset.StandardCharsets.US_ASCII));
        } catch (IllegalArgumentException e) {
            throw ToolFailure.usage("the library key must be 32 hexadecimal digits");
        }
    }

    private static InetAddress literal(String option, String text) throws ToolFailure {
        try {
            return SimulatedController.literalAddress(text);
        } catch (IllegalArgumentException e) {
            throw ToolFailure.usage(option + ": not a numeric address: " + text);
        }
    }
}
