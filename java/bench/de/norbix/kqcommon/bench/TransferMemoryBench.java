package de.norbix.kqcommon.bench;

import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.Transport;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;

/**
 * The native memory that tftpRecv, stftpRecv and stftpSend of one file take at their peak, and
 * ControllerTransfer's receive to and send from a Path of the same file, in
 * this VM against simulated controllers in other processes: the rise of the process's peak
 * resident size (VmHWM, reset through /proc/self/clear_refs) over its size before the call. The
 * Java heap is to be touched in full at start (-Xms = -Xmx, -XX:+AlwaysPreTouch), so that the
 * result array itself adds nothing; what rises is the library's and the VM's native memory.
 *
 * <p>Arguments: the TFTP host and its folder, the STFTP host (16380-byte blocks) and its folder, MiB.
 */
public final class TransferMemoryBench {
    private TransferMemoryBench() {}

    private interface Call {
        void run() throws Exception;
    }

    public static void main(String[] args) throws Exception {
        String tftpHost = args[0];
        Path tftpDir = Path.of(args[1]);
        String stftpHost = args[2];
        Path stftpDir = Path.of(args[3]);
        int mib = Integer.parseInt(args[4]);
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        byte[] contents = new byte[mib << 20];
        new Random(mib).nextBytes(contents);
        Files.write(tftpDir.resolve("memory.bin"), contents);
        Files.write(stftpDir.resolve("memory.bin"), contents);
        byte[] sent = contents.clone();
        byte[][] got = new byte[1][];

        System.out.printf("%-30s %6s %16s %8s%n", "operation", "MiB", "native peak MiB", "x file");
        // Each once untimed first: code paths, class loading, the simulators' own start.
        for (boolean measured : new boolean[] {false, true}) {
            row(measured, "tftpRecv", mib, () -> got[0] = KQControllerTools.tftpRecv(tftpHost, "memory.bin"));
            check(got[0], contents, "tftpRecv");
            row(measured, "stftpRecv (encrypted)", mib,
                    () -> got[0] = KQControllerTools.stftpRecv(false, true, true, stftpHost, "memory.bin"));
            check(got[0], contents, "stftpRecv");
            got[0] = null;
            System.arraycopy(contents, 0, sent, 0, sent.length);
            row(measured, "stftpSend (encrypted)", mib,
                    () -> KQControllerTools.stftpSend(false, true, true, stftpHost, "sent.bin", sent));
            check(Files.readAllBytes(stftpDir.resolve("sent.bin")), contents, "stftpSend");
            // The same file to and from a Path: through the 1 MiB direct buffer, no array of it.
            Path local = Files.createTempDirectory("kqbench");
            Path target = local.resolve("memory.bin");
            Transport large = Transport.stftp().largeBlocks().encrypted();
            row(measured, "receive to a Path (encrypted)", mib,
                    () -> new ControllerTransfer().receive(large, stftpHost, "memory.bin", target));
            check(Files.readAllBytes(target), contents, "receive to a Path");
            row(measured, "send from a Path (encrypted)", mib,
                    () -> new ControllerTransfer().send(large, stftpHost, "fromPath.bin", target));
            check(Files.readAllBytes(stftpDir.resolve("fromPath.bin")), contents, "send from a Path");
            Files.delete(target);
            Files.delete(local);
        }
    }

    private static void row(boolean measured, String name, int mib, Call call) throws Exception {
        System.gc();
        Files.writeString(Path.of("/proc/self/clear_refs"), "5");
        long before = statusKib("VmRSS:");
        call.run();
        long peak = statusKib("VmHWM:");
        if (!measured) return;
        double rise = (peak - before) / 1024.0;
        System.out.printf("%-30s %6d %16.1f %8.2f%n", name, mib, rise, rise / mib);
    }

    private static long statusKib(String field) throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(field)) return Long.parseLong(line.substring(field.length()).trim().split(" ")[0]);
        }
        throw new IllegalStateException("no " + field + " in /proc/self/status");
    }

    private static void check(byte[] got, byte[] expected, String what) {
        if (!Arrays.equals(got, expected)) throw new IllegalStateException(what + " returned other bytes");
    }
}
