package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.tools.NativeLibrary;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** kqtool simulate's faults on command, each seen by kqtool's own transfers. */
class KqToolSimulateFaultsTest {
    @TempDir Path dir;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    private static byte[] bytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** A simulate run with these arguments after DIR, ready (its ready line checked). */
    private KqToolSimulateTest.Running simulate(String... args) throws InterruptedException {
        List<String> all = new ArrayList<>(List.of("simulate", dir.resolve("files").toString()));
        all.addAll(List.of(args));
        KqToolSimulateTest.Running sim = new KqToolSimulateTest.Running(all.toArray(new String[0]));
        assertTrue(sim.ready().startsWith("simulated controller ready: "), sim.out + "\n" + sim.err);
        return sim;
    }

    private Path local(String name, byte[] data) throws Exception {
        Path p = dir.resolve(name);
        Files.write(p, data);
        return p;
    }

    /** A file of the controller at {@code address}, or of the one controller when that is null. */
    private Path controllerFile(String address, String name, byte[] data) throws Exception {
        Path d = address == null ? dir.resolve("files") : dir.resolve("files").resolve(address);
        Files.createDirectories(d);
        return Files.write(d.resolve(name), data);
    }

    /** kqtool's arguments for the command over STFTP or, with {@code udp}, over TFTP. */
    private static String[] over(boolean udp, String command, String... rest) {
        List<String> all = new ArrayList<>(List.of(command));
        if (udp) all.add("--udp");
        all.addAll(List.of(rest));
        return all.toArray(new String[0]);
    }

    @Test
    void anErrorAtTheRequestRefusesOnlyTheFaultyControllers() throws Exception {
        byte[] data = bytes(3000, 1);
        for (String a : List.of("127.0.4.1", "127.0.4.2")) controllerFile(a, "cfg.bin", data);
        try (KqToolSimulateTest.Running sim = simulate("--address", "127.0.4.1-127.0.4.2", "--faulty", "127.0.4.2",
                "--error-at", "0:2:Access violation")) {
            assertTrue(sim.ready().endsWith("; faults at 127.0.4.2: ERROR 2 \"Access violation\" at the request"),
                    sim.ready());
            for (boolean udp : new boolean[] {false, true}) {
                ToolRun refused = ToolRun.of(over(udp, "recv", "127.0.4.2", "cfg.bin",
                        dir.resolve("out2").toString()));
                assertEquals(1, refused.code(), refused.err());
                assertTrue(refused.firstError().endsWith("): Access violation"), refused.err());
                ToolRun served = ToolRun.of(over(udp, "recv", "127.0.4.1", "cfg.bin",
                        dir.resolve("out1").toString()));
                assertEquals(0, served.code(), served.err());
                assertArrayEquals(data, Files.readAllBytes(dir.resolve("out1")));
            }
        }
    }

    @Test
    void anErrorAtALaterBlockEndsReadsAndWritesThere() throws Exception {
        byte[] data = bytes(3000, 2);
        controllerFile(null, "cfg.bin", data);
        Path upload = local("up.bin", data);
        try (KqToolSimulateTest.Running sim = simulate("--address", "127.0.4.3", "--error-at", "3:0:stopped at 3")) {
            for (boolean udp : new boolean[] {false, true}) {
                ToolRun read = ToolRun.of(over(udp, "recv", "127.0.4.3", "cfg.bin",
                        dir.resolve("out").toString()));
                assertEquals(1, read.code(), read.err());
                assertTrue(read.firstError().endsWith("): stopped at 3"), read.err());
                ToolRun write = ToolRun.of(over(udp, "send", "127.0.4.3", "new.bin", upload.toString()));
                assertEquals(1, write.code(), write.err());
                assertTrue(write.firstError().contains("): stopped at 3"), write.err());
            }
            assertFalse(Files.exists(dir.resolve("files/new.bin")), "nothing stored");
            List<String> log = sim.log(4);
            assertEquals(4, log.size(), String.join("\n", log));
            for (String line : log) assertTrue(line.contains(" bytes, scripted (script sent ERROR 0 "), line);
        }
    }

    @Test
    void aRateHoldsEachTransferToIt() throws Exception {
        byte[] data = bytes(100_000, 3);
        controllerFile(null, "big.bin", data);
        Path upload = local("up.bin", bytes(10_240, 4));
        try (KqToolSimulateTest.Running sim = simulate("--address", "127.0.4.4", "--rate", "20K")) {
            assertTrue(sim.ready().endsWith("; faults at every controller: at most 20480 bytes/s"), sim.ready());
            long start = System.nanoTime();
            ToolRun read = ToolRun.of("recv", "127.0.4.4", "big.bin", dir.resolve("out").toString());
            double seconds = (System.nanoTime() - start) / 1e9;
            assertEquals(0, read.code(), read.err());
            assertArrayEquals(data, Files.readAllBytes(dir.resolve("out")));
            // 100 000 bytes at 20 KiB/s are 4.9 s; loosely, since a busy machine only adds.
            assertTrue(seconds >= 3, seconds + " s");
            // A write is held back by its ACKs: 10 KiB at 20 KiB/s are half a second.
            start = System.nanoTime();
            ToolRun write = ToolRun.of("send", "--udp", "127.0.4.4", "up.bin", upload.toString());
            seconds = (System.nanoTime() - start) / 1e9;
            assertEquals(0, write.code(), write.err());
            assertTrue(seconds >= 0.3, seconds + " s");
        }
    }

    /** --corrupt-stored N spoils the push's write, and with 2 also the write of the previous copy back. */
    @ParameterizedTest
    @CsvSource({"1, 127.0.4.5, rolled back", "2, 127.0.4.6, rollback failed"})
    void corruptStoredFilesMakePushRollBackOrFailToRollBack(int files, String address, String outcome)
            throws Exception {
        byte[] before = bytes(3000, 5);
        byte[] after = bytes(3000, 6);
        Path stored = controllerFile(null, "cfg.bin", before);
        Path hosts = local("hosts.txt", (address + "\n").getBytes());
        Path file = local("cfg.bin", after);
        try (KqToolSimulateTest.Running sim = simulate("--address", address, "--corrupt-stored",
                Integer.toString(files))) {
            ToolRun push = ToolRun.of("push", "--rollback", hosts.toString(), "cfg.bin", file.toString());
            assertEquals(1, push.code(), push.out() + push.err());
            String all = push.out() + push.err();
            assertTrue(all.contains(address + ": " + outcome + ": the stored copy differs: 1 of 3000 bytes"), all);
            byte[] now = Files.readAllBytes(stored);
            // Read, write, read back, the previous copy written back and read back.
            assertEquals(5, sim.log(5).size(), sim.out.toString());
            // Rolled back: the previous copy; else that copy with its first byte flipped.
            if (files == 2) before[0] ^= (byte) 0xFF;
            assertArrayEquals(before, now);
        }
    }

    @Test
    void anUploadCutAfterSomeBlocksLeavesTheOldCopy() throws Exception {
        byte[] before = bytes(100, 7);
        Path stored = controllerFile(null, "cfg.bin", before);
        Path file = local("cfg.bin", bytes(3000, 8));
        try (KqToolSimulateTest.Running sim = simulate("--address", "127.0.4.7", "--fail-write-after", "2")) {
            for (boolean udp : new boolean[] {false, true}) {
                ToolRun send = ToolRun.of(over(udp, "send", "--timeout", "3", "127.0.4.7", "cfg.bin",
                        file.toString()));
                assertEquals(1, send.code(), send.err());
            }
            assertArrayEquals(before, Files.readAllBytes(stored));
            List<String> log = sim.log(2);
            assertEquals(2, log.size(), String.join("\n", log));
            assertTrue(log.get(0).contains("STFTP ") && log.get(0).endsWith(
                    " wrote cfg.bin: 1024 bytes, scripted (closed in place of ACK 2, by script)"), log.get(0));
            assertTrue(log.get(1).contains("TFTP ") && log.get(1).endsWith(
                    " wrote cfg.bin: 1024 bytes, scripted (cut off before ACK 2, by script)"), log.get(1));
        }
    }

    @Test
    void aSilentControllerTakesRequestsAndNeverAnswers() throws Exception {
        controllerFile(null, "cfg.bin", bytes(100, 9));
        try (KqToolSimulateTest.Running sim = simulate("--address", "127.0.4.8", "--silent")) {
            for (boolean udp : new boolean[] {false, true}) {
                ToolRun recv = ToolRun.of(over(udp, "recv", "--timeout", "1", "127.0.4.8", "cfg.bin",
                        dir.resolve("out").toString()));
                assertEquals(1, recv.code(), recv.err());
                assertTrue(recv.firstError().endsWith("): not done within 1 s (--timeout)"), recv.err());
            }
            List<String> log = sim.log(2);
            assertEquals(2, log.size(), String.join("\n", log));
            for (String line : log) assertTrue(line.contains(" read cfg.bin: "), line);
        }
    }

    private static final Pattern LOST = Pattern.compile(" (\\d+) datagrams lost, completed$");

    @Test
    void droppedDatagramsAreLostAgainWithTheSameSeed() throws Exception {
        byte[] data = bytes(3000, 10);
        controllerFile(null, "cfg.bin", data);
        try (KqToolSimulateTest.Running sim = simulate("--address", "127.0.4.9", "--drop", "20", "--seed", "7")) {
            assertTrue(sim.ready().endsWith("; faults at every controller: 20% of TFTP datagrams lost (seed 7)"),
                    sim.ready());
            for (int i = 0; i < 2; i++) {
                ToolRun recv = ToolRun.of("recv", "--udp", "127.0.4.9", "cfg.bin", dir.resolve("out").toString());
                assertEquals(0, recv.code(), recv.err());
                assertArrayEquals(data, Files.readAllBytes(dir.resolve("out")));
            }
            ToolRun stftp = ToolRun.of("recv", "127.0.4.9", "cfg.bin", dir.resolve("out").toString());
            assertEquals(0, stftp.code(), stftp.err());
            List<String> log = sim.log(3);
            assertEquals(3, log.size(), String.join("\n", log));
            Matcher first = LOST.matcher(log.get(0));
            Matcher second = LOST.matcher(log.get(1));
            assertTrue(first.find() && second.find(), String.join("\n", log));
            assertTrue(Integer.parseInt(first.group(1)) > 0, log.get(0));
            assertEquals(first.group(1), second.group(1), String.join("\n", log));
            assertTrue(log.get(2).endsWith(": 3000 bytes, completed"), "STFTP loses nothing: " + log.get(2));
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "--faulty 127.0.4.10                    | --faulty goes with a fault option (--rate, --silent, ...)",
        "--faulty 127.0.5.1 --silent            | --faulty: not an address it serves: 127.0.5.1",
        "--faulty 127.0.4.10-127.0.4.9 --silent | --faulty: the range ends before it starts: 127.0.4.10-127.0.4.9",
        "--error-at 1                           | --error-at: BLOCK:CODE[:TEXT], BLOCK and CODE 0 to 65535: 1",
        "--error-at 65536:1                     | --error-at: BLOCK:CODE[:TEXT], BLOCK and CODE 0 to 65535: 65536:1",
        "--rate 0                               | --rate: not a rate of at least 1 byte a second: 0",
        "--rate 5G                              | --rate: not a rate of at least 1 byte a second: 5G",
        "--corrupt-stored 0                     | --corrupt-stored: at least 1",
        "--fail-write-after 65536               | --fail-write-after: 0 to 65535 blocks",
        "--drop 101                             | --drop: 0 to 100 percent",
        "--seed 3                               | --seed goes with --drop",
    })
    void faultOptionsOutOfRangeAreUsageMistakes(String args, String message) {
        List<String> all = new ArrayList<>(List.of("simulate", dir.toString(), "--address", "127.0.4.10"));
        all.addAll(List.of(args.split(" ")));
        ToolRun r = ToolRun.of(all.toArray(new String[0]));
        assertEquals(2, r.code(), r.err());
        assertEquals("kqtool: " + message, r.firstError());
    }

    @Test
    void theHelpListsEveryFault() {
        String help = ToolRun.of("simulate", "--help").out();
        for (String option : List.of("--faulty=ADDRESS", "--rate=BYTES", "--silent", "--error-at=BLOCK:CODE[:TEXT]",
                "--corrupt-stored=N", "--fail-write-after=BLOCKS", "--drop=PERCENT", "--seed=S")) {
            assertTrue(help.contains(option), option + "\n" + help);
        }
    }
}
