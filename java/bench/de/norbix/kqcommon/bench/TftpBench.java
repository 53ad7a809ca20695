package de.norbix.kqcommon.bench;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * Times tftpRecv and tftpSend against a running TFTP server, side by side with Debian's tftp
 * client on the same server and files, repetitions interleaved so that both see the same
 * machine. Prints the median, minimum and maximum of each and the ratio to the client.
 *
 * <p>Arguments: host, the server's directory, repetitions, sizes in MiB.
 */
public final class TftpBench {
    private TftpBench() {}

    public static void main(String[] args) throws Exception {
        String host = args[0];
        Path serverDir = Path.of(args[1]);
        int repetitions = Integer.parseInt(args[2]);
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        Path local = Files.createTempDirectory("kq-bench-");
        System.out.printf("%-10s %-6s %-8s %10s %10s %10s %12s %8s%n",
                "operation", "MiB", "who", "median ms", "min ms", "max ms", "us/block", "ratio");
        for (int i = 3; i < args.length; i++) {
            int mib = Integer.parseInt(args[i]);
            byte[] contents = new byte[mib << 20];
            new Random(mib).nextBytes(contents);
            String name = "bench-" + mib;
            Files.write(serverDir.resolve(name), contents);
            Path upload = local.resolve(name);
            Files.write(upload, contents);
            long blocks = contents.length / 512 + 1;

            double[] ours = new double[repetitions];
            double[] theirs = new double[repetitions];
            // One untimed round of each first: page cache, code paths, the server's own start.
            recvOurs(host, name, contents);
            client(host, "get", name, "/dev/null");
            for (int r = 0; r < repetitions; r++) {
                ours[r] = recvOurs(host, name, contents);
                theirs[r] = client(host, "get", name, "/dev/null");
            }
            report("tftpRecv", mib, blocks, ours, theirs);

            String ourName = "up-ours-" + mib;
            String theirName = "up-client-" + mib;
            sendOurs(host, ourName, contents, serverDir);
            client(host, "put", upload.toString(), theirName);
            for (int r = 0; r < repetitions; r++) {
                ours[r] = sendOurs(host, ourName, contents, serverDir);
                theirs[r] = client(host, "put", upload.toString(), theirName);
            }
            if (Files.size(serverDir.resolve(theirName)) != contents.length) {
                throw new IllegalStateException("the client's upload is incomplete");
            }
            report("tftpSend", mib, blocks, ours, theirs);
            Files.delete(upload);
        }
        Files.delete(local);
    }

    private static double recvOurs(String host, String name, byte[] expected) throws Exception {
        long start = System.nanoTime();
        byte[] got = KQControllerTools.tftpRecv(host, name);
        long end = System.nanoTime();
        if (!Arrays.equals(got, expected)) throw new IllegalStateException("tftpRecv returned other bytes");
        return (end - start) / 1e6;
    }

    private static double sendOurs(String host, String name, byte[] contents, Path serverDir) throws Exception {
        long start = System.nanoTime();
        KQControllerTools.tftpSend(host, name, contents);
        long end = System.nanoTime();
        if (Files.size(serverDir.resolve(name)) != contents.length) {
            throw new IllegalStateException("tftpSend left an incomplete file");
        }
        return (end - start) / 1e6;
    }

    // Debian's tftp client (tftp-hpa), one process per transfer, octet mode.
    private static double client(String host, String verb, String from, String to)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("tftp", host, "-m", "binary", "-c", verb, from, to));
        long start = System.nanoTime();
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        byte[] output = p.getInputStream().readAllBytes();
        int rc = p.waitFor();
        long end = System.nanoTime();
        if (rc != 0 || output.length > 0) {
            throw new IllegalStateException("tftp " + verb + " failed: " + new String(output).strip());
        }
        return (end - start) / 1e6;
    }

    private static void report(String operation, int mib, long blocks, double[] ours, double[] theirs) {
        double clientMedian = median(theirs);
        line(operation, mib, "library", ours, blocks, median(ours) / clientMedian);
        line(operation, mib, "client", theirs, blocks, 1.0);
    }

    private static void line(String operation, int mib, String who, double[] ms, long blocks, double ratio) {
        double[] s = ms.clone();
        Arrays.sort(s);
        System.out.printf("%-10s %-6d %-8s %10.1f %10.1f %10.1f %12.2f %8.2f%n",
                operation, mib, who, median(s), s[0], s[s.length - 1], median(s) * 1000 / blocks, ratio);
    }

    private static double median(double[] values) {
        double[] s = values.clone();
        Arrays.sort(s);
        int n = s.length;
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
}
