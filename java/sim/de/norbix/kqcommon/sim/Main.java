package de.norbix.kqcommon.sim;

import java.io.IOException;
import java.io.PrintStream;
import java.net.InetAddress;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;

/**
 * Runs the simulated controller by itself until it is stopped (Ctrl-C):
 *
 * <pre>
 * java -cp build/kqsim.jar de.norbix.kqcommon.sim.Main DIR [--address A] [--address6 A|none]
 *      [--tftp-port P] [--stftp-port P] [--key-file F | --key HEX] [--large-blocks]
 *      [--no-tftp] [--no-stftp]
 * </pre>
 *
 * <p>Without a key option the key is read from library.key beside the jar, if there is one;
 * without a key, encrypted STFTP requests are refused with an ERROR.
 */
public final class Main {
    private static final String USAGE = String.join("\n",
            "usage: Main DIR [options]",
            "Serves and stores the files of DIR by TFTP over UDP and STFTP over TCP.",
            "  --address A        IPv4 address for TFTP and STFTP (default 127.0.0.1)",
            "  --address6 A|none  IPv6 address STFTP also listens on (default ::1)",
            "  --tftp-port P      TFTP request port (default 69; 0 picks a free one)",
            "  --stftp-port P     STFTP port (default 57007; 0 picks a free one)",
            "  --key-file F       the key of encrypted transfers: a file of 32 hexadecimal digits",
            "  --key HEX          the key as 32 hexadecimal digits",
            "                     (default: library.key beside the jar, if present)",
            "  --large-blocks     STFTP with 16380-byte blocks instead of 512",
            "  --no-tftp, --no-stftp  leave one service off");

    private Main() {}

    public static void main(String[] args) {
        int rc = run(args, System.out, System.err);
        if (rc != 0) System.exit(rc);
    }

    /**
     * Parses the arguments, starts the controller and blocks until the VM shuts down.
     * Returns the exit status when it cannot start (2 for bad arguments, 1 otherwise).
     */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        SimulatedController.Builder b;
        try {
            b = parse(args);
        } catch (IllegalArgumentException e) {
            err.println("simulated controller: " + e.getMessage());
            err.println(USAGE);
            return 2;
        } catch (IOException e) {
            err.println("simulated controller: cannot read the key file: " + e.getMessage());
            return 2;
        }
        if (b == null) {
            out.println(USAGE);
            return 0;
        }
        b.onFinished(t -> out.println(t));
        SimulatedController sim;
        try {
            sim = b.start();
        } catch (IOException e) {
            err.println("simulated controller: cannot start: " + e.getMessage());
            return 1;
        }
        out.println(describe(sim));
        CountDownLatch stopped = new CountDownLatch(1);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            sim.close();
            stopped.countDown();
        }));
        try {
            stopped.await();
        } catch (InterruptedException e) {
            sim.close();
        }
        return 0;
    }

    /** One line naming what the controller serves and where. */
    public static String describe(SimulatedController sim) {
        StringBuilder s = new StringBuilder("simulated controller serving ").append(sim.directory());
        if (sim.tftpPort() >= 0) {
            s.append(": TFTP on ").append(hostText(sim.address())).append(':').append(sim.tftpPort());
        }
        if (sim.stftpPort() >= 0) {
            s.append(sim.tftpPort() >= 0 ? ", " : ": ").append("STFTP on ").append(hostText(sim.address()))
                    .append(':').append(sim.stftpPort());
            if (sim.stftpPort6() >= 0) s.append(" and [").append(hostText(sim.address6())).append("]:")
                    .append(sim.stftpPort6());
            s.append(" (").append(sim.stftpBlockSize()).append("-byte blocks, ")
                    .append(sim.key() == null ? "no key: encrypted transfers refused" : "encryption key set")
                    .append(')');
        }
        return s.toString();
    }

    /** An address as people write it: IPv6 with its longest run of zero groups shortened to "::". */
    static String hostText(InetAddress a) {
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
     * The settings from the command line; null when help was asked for.
     *
     * @throws IllegalArgumentException for a bad argument, with a one-line message
     * @throws IOException when the key file cannot be read
     */
    public static SimulatedController.Builder parse(String[] args) throws IOException {
        SimulatedController.Builder b = SimulatedController.builder();
        Path dir = null;
        boolean keyGiven = false;
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "-h":
                case "--help":
                    return null;
                case "--address":
                    b.address(SimulatedController.literalAddress(value(args, ++i, a)));
                    break;
                case "--address6": {
                    String v = value(args, ++i, a);
                    b.address6(v.equals("none") ? null : SimulatedController.literalAddress(v));
                    break;
                }
                case "--tftp-port":
                    b.tftpPort(port(value(args, ++i, a)));
                    break;
                case "--stftp-port":
                    b.stftpPort(port(value(args, ++i, a)));
                    break;
                case "--key-file":
                    if (keyGiven) throw new IllegalArgumentException("more than one key given");
                    b.keyFile(Path.of(value(args, ++i, a)));
                    keyGiven = true;
                    break;
                case "--key":
                    if (keyGiven) throw new IllegalArgumentException("more than one key given");
                    b.key(SimulatedController.parseKey(value(args, ++i, a)));
                    keyGiven = true;
                    break;
                case "--large-blocks":
                    b.largeBlocks(true);
                    break;
                case "--no-tftp":
                    b.tftp(false);
                    break;
                case "--no-stftp":
                    b.stftp(false);
                    break;
                default:
                    if (a.startsWith("-")) throw new IllegalArgumentException("unknown option " + a);
                    if (dir != null) throw new IllegalArgumentException("more than one directory given");
                    dir = Path.of(a);
            }
        }
        if (dir == null) throw new IllegalArgumentException("no directory given");
        b.directory(dir);
        if (!keyGiven) {
            Path beside = besideJar("library.key");
            if (beside != null && Files.isRegularFile(beside)) b.keyFile(beside);
        }
        return b;
    }

    private static String value(String[] args, int i, String option) {
        if (i >= args.length) throw new IllegalArgumentException(option + " needs a value");
        return args[i];
    }

    private static int port(String text) {
        try {
            int p = Integer.parseInt(text);
            if (p >= 0 && p <= 65535) return p;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new IllegalArgumentException("not a port: " + text);
    }

    private static Path besideJar(String name) {
        try {
            Path jar = Path.of(Main.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            Path parent = jar.getParent();
            return parent == null ? null : parent.resolve(name);
        } catch (URISyntaxException | RuntimeException e) {
            return null;
        }
    }
}
