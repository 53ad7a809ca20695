package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.sim.Transfer;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * push and pull against a fleet of simulated controllers, one per loopback address 127.0.1.x,
 * all played by one simulated controller; a few of them scripted to fail.
 */
class KqToolFleetTest {
    static final int FLEET = 100;

    @TempDir static Path controllers;
    @TempDir Path local;
    static SimulatedController sim;
    static final List<InetAddress> addresses = new ArrayList<>();
    static volatile Consumer<Transfer> finished = t -> {};

    @BeforeAll
    static void startFleet() throws Exception {
        NativeLibrary.load();
        for (int i = 1; i <= FLEET; i++) addresses.add(InetAddress.getByName("127.0.1." + i));
        sim = SimulatedController.builder().directory(controllers).addresses(addresses)
                .keyFile(NativeLibrary.buildDir().resolve("library.key"))
                .idleTimeout(Duration.ofSeconds(20)).transcripts(false).retainTransfers(FLEET)
                .onFinished(t -> finished.accept(t)).start();
    }

    @AfterAll
    static void stopFleet() {
        if (sim != null) sim.close();
    }

    @AfterEach
    void behave() {
        sim.clearScripts();
        finished = t -> {};
    }

    static String host(int i) {
        return "127.0.1." + i;
    }

    static InetAddress address(int i) {
        return addresses.get(i - 1);
    }

    /** All controllers, with the comments and blank lines a hand-kept list has. */
    Path hostsFile() throws Exception {
        StringBuilder b = new StringBuilder("# the fleet\n\n");
        for (int i = 1; i <= FLEET; i++) b.append(host(i)).append(i % 10 == 0 ? "   # row end\n" : "\n");
        Path p = local.resolve("hosts.txt");
        Files.writeString(p, b);
        return p;
    }

    static byte[] bytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> report(ToolRun r) {
        return report(r, FLEET);
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> report(ToolRun r, int controllers) {
        Map<String, Object> json = (Map<String, Object>) MiniJson.parse(r.out());
        List<Object> results = (List<Object>) json.get("results");
        assertEquals(controllers, results.size(), r.out());
        for (int i = 1; i <= controllers; i++) {
            Map<String, Object> one = result(json, i);
            assertEquals(host(i), one.get("host"), "in the order of the list");
            assertEquals(host(i), one.get("address"));
            assertTrue((Double) one.get("seconds") >= 0, one.toString());
            String outcome = (String) one.get("outcome");
            assertTrue(List.of("ok", "unchanged", "same", "differs", "failed").contains(outcome), one.toString());
            // A message says what failed, or how the copies differ.
            assertEquals(outcome.equals("failed") || outcome.equals("differs"), one.get("message") != null, one.toString());
            assertEquals(outcome.equals("failed"), one.containsKey("refused"), one.toString());
            // Every failure names its kind.
            assertEquals(outcome.equals("failed"), one.get("kind") instanceof String, one.toString());
        }
        return json;
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> result(Map<String, Object> json, int i) {
        return (Map<String, Object>) ((List<Object>) json.get("results")).get(i - 1);
    }

    @Test
    void encryptedPushRetriesFromTheOriginalBytesAndReportsTheFailures() throws Exception {
        String name = "pushed.bin";
        byte[] data = bytes(3000, 1);
        Path file = local.resolve("data.bin");
        Files.write(file, data);
        sim.script(address(5), Script.create().neverAnswer());
        sim.script(address(6), Script.create().blockSize(16380));
        // The first attempt at 7 breaks off after two blocks went out encrypted; the retry must
        // send the original bytes again, not those encrypted in place by the first attempt.
        sim.script(address(7), Script.create().on(PacketKind.ACK, 3).closeMidFrame(0));
        finished = t -> {
            if (t.controller().equals(address(7))) sim.script(address(7), null);
        };

        ToolRun r = ToolRun.of("push", "--encrypt", "--parallel", "16", "--retries", "1", "--retry-wait", "0.1",
                "--timeout", "2", "--json", hostsFile().toString(), name, file.toString());

        assertEquals(1, r.code(), r.err());
        Map<String, Object> json = report(r);
        assertEquals("push", json.get("command"));
        assertEquals(name, json.get("name"));
        assertEquals(100.0, json.get("controllers"));
        assertEquals(98.0, json.get("succeeded"), r.out());
        assertEquals(2.0, json.get("failed"));
        assertTrue(((String) result(json, 5).get("message")).contains("not done within 2 s"), r.out());
        assertEquals(2.0, result(json, 5).get("attempts"));
        assertEquals("failed", result(json, 6).get("outcome"));
        assertEquals(2.0, result(json, 6).get("attempts"));
        assertEquals("ok", result(json, 7).get("outcome"), r.out());
        assertEquals(2.0, result(json, 7).get("attempts"));
        for (int i = 1; i <= FLEET; i++) {
            if (i == 5 || i == 6) continue;
            assertEquals("ok", result(json, i).get("outcome"), r.out());
            assertEquals(3000.0, result(json, i).get("bytes"));
            assertArrayEquals(data, Files.readAllBytes(sim.directory(address(i)).resolve(name)), host(i));
        }
        assertFalse(Files.exists(sim.directory(address(5)).resolve(name)));
    }

    @Test
    void pullStoresEveryControllersOwnFileAndLeavesFailedOnesAlone() throws Exception {
        String name = "pulled.bin";
        byte[][] content = new byte[FLEET + 1][];
        for (int i = 1; i <= FLEET; i++) {
            content[i] = bytes(i == 1 ? 0 : i == 2 ? 512 : i == 3 ? 1024 : 600 + 37 * i, i);
            Files.write(sim.directory(address(i)).resolve(name), content[i]);
        }
        Files.delete(sim.directory(address(9)).resolve(name));
        sim.script(address(10), Script.create().neverAnswer());
        sim.script(address(11), Script.create().blockSize(16380));
        Path dir = local.resolve("copies");
        Files.createDirectories(dir);
        Path stale = dir.resolve(PullCommand.localName(host(9), name));
        Files.writeString(stale, "yesterday's copy");

        ToolRun r = ToolRun.of("pull", "-j", "16", "--timeout", "2", "--json", hostsFile().toString(), name,
                dir.toString());

        assertEquals(1, r.code(), r.err());
        Map<String, Object> json = report(r);
        assertEquals(97.0, json.get("succeeded"), r.out());
        assertEquals("File not found", result(json, 9).get("message"));
        assertEquals(true, result(json, 9).get("refused"), "the controller's answer");
        assertEquals(false, result(json, 10).get("refused"), "a time-out");
        assertTrue(((String) result(json, 10).get("message")).startsWith("not done within"), r.out());
        assertEquals("transaction failed, aborting; the controller may use 16380-byte blocks: try --large-blocks",
                result(json, 11).get("message"), "a block size mismatch hinted");
        for (int i = 1; i <= FLEET; i++) {
            if (i >= 9 && i <= 11) continue;
            assertEquals((double) content[i].length, result(json, i).get("bytes"));
            assertEquals(Fleet.sha256(content[i]), result(json, i).get("sha256"));
            assertArrayEquals(content[i], Files.readAllBytes(dir.resolve(PullCommand.localName(host(i), name))),
                    host(i));
        }
        assertEquals("yesterday's copy", Files.readString(stale));
        try (Stream<Path> files = Files.list(dir)) {
            List<String> names = files.map(p -> p.getFileName().toString()).collect(Collectors.toList());
            assertEquals(98, names.size(), "97 copies and the stale one, no temporary files: " + names);
        }
    }

    /** A controller's ERROR text reaches the terminal with its control characters shown, not acted on. */
    @Test
    void controlCharactersOfAnErrorTextAreShownEscaped() throws Exception {
        // A colour, a window title ended by BEL, a carriage return over "FAILED", NUL, DEL and a C1 control.
        // And bidirectional controls, which would show what follows them reordered.
        byte[] text = "bad \u202egpj.exe\u2066x\u2069\u200f\u200e\u061c \u001b[31mred\u001b]0;owned\u0007\rFAKE ok\u0000\u007f\u009b!"
                .getBytes(java.nio.charset.StandardCharsets.UTF_8);
        sim.script(address(1), Script.create().refuse(0, text, false));
        Path hosts = local.resolve("two.txt");
        Files.writeString(hosts, host(1) + "\n" + host(2) + "\n");
        Files.write(sim.directory(address(2)).resolve("e.bin"), bytes(10, 4));
        ToolRun recv = ToolRun.of("recv", host(1), "e.bin", local.resolve("e.bin").toString());
        ToolRun pull = ToolRun.of("pull", hosts.toString(), "e.bin", local.resolve("dir").toString());
        ToolRun json = ToolRun.of("pull", "--json", hosts.toString(), "e.bin", local.resolve("dir").toString());
        for (String shown : new String[] {recv.firstError(),
                pull.out().lines().filter(l -> l.startsWith(host(1) + ":")).findFirst().orElse("")}) {
            assertTrue(shown.contains("bad \\u202egpj.exe\\u2066x\\u2069\\u200f\\u200e\\u061c \\x1b[31mred\\x1b]0;owned\\x07\\x0dFAKE ok"), shown);
            assertTrue(shown.chars().noneMatch(c -> c < 0x20 || (c >= 0x7f && c <= 0x9f)), shown);
            assertTrue(shown.chars().noneMatch(c -> (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)
                    || c == 0x200e || c == 0x200f || c == 0x061c), shown);
        }
        assertEquals(1, recv.code());
        assertTrue(((String) result(report(json, 2), 1).get("message")).contains("\u001b]0;owned\u0007\r"),
                "JSON keeps the text, in its own escapes");
    }

    /**
     * A controller's ERROR is its answer whatever its text, also where that reads like one of the
     * library's own: tried once with --retries 3, refused, of kind controller_error; a port where
     * nothing listens is a connect failure, tried again.
     */
    @Test
    void aControllersErrorIsNeverRetriedWhateverItSaysAndADeadPortIs() throws Exception {
        String[] texts = {"connect failed", "transfer deadline passed", "transaction failed, aborting\n"};
        StringBuilder list = new StringBuilder();
        for (int i = 1; i <= texts.length; i++) {
            sim.script(address(i), Script.create().refuse(2, texts[i - 1]));
            list.append(host(i)).append('\n');
        }
        String dead = "127.0.1.200";
        Path hosts = local.resolve("refusing.txt");
        Files.writeString(hosts, list + dead + "\n");
        Path file = local.resolve("r.bin");
        Files.write(file, bytes(100, 5));
        Map<java.net.InetAddress, Integer> tried = new java.util.concurrent.ConcurrentHashMap<>();
        finished = t -> tried.merge(t.controller(), 1, Integer::sum);
        String[][] runs = {
            {"pull", "--retries", "3", "--retry-wait", "0", "--json", hosts.toString(), "r.bin", local.resolve("d").toString()},
            {"push", "--retries", "3", "--retry-wait", "0", "--json", hosts.toString(), "r.bin", file.toString()},
            {"push", "--udp", "--retries", "3", "--retry-wait", "0", "--json", firstHosts(texts.length).toString(), "r.bin",
                file.toString()},
        };
        for (String[] run : runs) {
            tried.clear();
            ToolRun r = ToolRun.of(run);
            String what = String.join(" ", run) + ": " + r.out() + r.err();
            assertEquals(1, r.code(), what);
            @SuppressWarnings("unchecked")
            Map<String, Object> json = (Map<String, Object>) MiniJson.parse(r.out());
            // The simulator counts a transfer once it has sent its ERROR, which may be after
            // kqtool has read it and exited: wait for the count, within a bound.
            for (int wait = 0; wait < 500 && tried.size() < texts.length; wait++) Thread.sleep(10);
            for (int i = 1; i <= texts.length; i++) {
                Map<String, Object> one = result(json, i);
                assertEquals("failed", one.get("outcome"), what);
                assertEquals(texts[i - 1].strip(), one.get("message"), "the controller's text, no hint: " + what);
                assertEquals(true, one.get("refused"), what);
                assertEquals("controller_error", one.get("kind"), what);
                assertEquals(1.0, one.get("attempts"), what);
                assertEquals(1, tried.get(address(i)), "transfers at " + host(i) + ": " + what);
            }
            if (run[1].equals("--udp")) continue;
            Map<String, Object> gone = result(json, texts.length + 1);
            assertEquals(dead, gone.get("host"));
            assertEquals(4.0, gone.get("attempts"), "a connect failure is retried: " + what);
            assertEquals(false, gone.get("refused"), what);
            assertEquals("connect_refused", gone.get("kind"), what);
            assertEquals("connect failed: connection refused", gone.get("message"), what);
        }
        // status: a copy that could not be read, the controller's answer or not, is exit code 3.
        tried.clear();
        assertEquals(ToolFailure.NOT_READ, ToolRun.of("status", "--retries", "3", "--retry-wait", "0",
                firstHosts(1).toString(), "r.bin", file.toString()).code());
        assertEquals(1, tried.get(address(1)), "status tried the refusing controller once too");
    }

    /**
     * The block-size hint follows the failure's kind: a frame of the other size gets it; a
     * controller that closed mid-transfer, one that went silent, and one whose ERROR text is the
     * library's transaction failure get none.
     */
    @Test
    void theBlockSizeHintIsGivenOnlyWhereTheKindPointsAtIt() throws Exception {
        String name = "hinted.bin";
        for (int i = 1; i <= 4; i++) Files.write(sim.directory(address(i)).resolve(name), bytes(3000, i));
        sim.script(address(1), Script.create().blockSize(16380));
        sim.script(address(2), Script.create().on(PacketKind.DATA, 2).closeMidFrame(0));
        sim.script(address(3), Script.create().refuse(0, "transaction failed, aborting\n"));
        sim.script(address(4), Script.create().neverAnswer());
        String target = local.resolve("got.bin").toString();
        String[] endings = {
            "transaction failed, aborting; the controller may use 16380-byte blocks: try --large-blocks",
            "(STFTP/TCP, 512-byte blocks): transaction failed, aborting",
            "(STFTP/TCP, 512-byte blocks): transaction failed, aborting",
            "(STFTP/TCP, 512-byte blocks): not done within 1 s (--timeout)",
        };
        for (int i = 1; i <= endings.length; i++) {
            ToolRun r = ToolRun.of("recv", "--timeout", "1", host(i), name, target);
            assertEquals(1, r.code(), r.err());
            assertTrue(r.firstError().endsWith(endings[i - 1]), host(i) + ": " + r.err());
        }
        assertFalse(Files.exists(Path.of(target)));
    }

    /** The first controllers only, as a list of their own. */
    Path firstHosts(int n) throws Exception {
        StringBuilder b = new StringBuilder();
        for (int i = 1; i <= n; i++) b.append(host(i)).append('\n');
        Path p = local.resolve("first-" + n + ".txt");
        Files.writeString(p, b);
        return p;
    }

    /**
     * push --if-changed --verify: an equal copy is left alone, a different or missing one written and
     * read back; a controller that stores other bytes than it got fails with how many differ; an
     * answer of the controller (disk full) is not retried, a time-out is.
     */
    @Test
    void pushIfChangedWritesOnlyWhatDiffersAndVerifiesWhatItWrote() throws Exception {
        String name = "deployed.bin";
        byte[] data = bytes(2000, 21);
        Path file = local.resolve("deployed.bin");
        Files.write(file, data);
        for (int i = 1; i <= 7; i++) Files.deleteIfExists(sim.directory(address(i)).resolve(name));
        Files.write(sim.directory(address(1)).resolve(name), data);
        Files.write(sim.directory(address(2)).resolve(name), bytes(2000, 22));
        byte[] other = data.clone();
        other[10] ^= 1;
        other[1999] ^= 1;
        sim.script(address(4), Script.create().serve(other));
        sim.script(address(5), Script.create().refuse(3, "Disk full or allocation exceeded"));
        sim.script(address(6), Script.create().neverAnswer());
        Path hosts = firstHosts(7);

        ToolRun r = ToolRun.of("push", "--if-changed", "--verify", "--retries", "2", "--retry-wait", "0", "--timeout",
                "1", "--json", hosts.toString(), name, file.toString());

        assertEquals(1, r.code(), r.err());
        Map<String, Object> json = report(r, 7);
        String[] outcomes = {"unchanged", "ok", "ok", "failed", "failed", "failed", "ok"};
        double[] attempts = {1, 1, 1, 1, 1, 3, 1};
        for (int i = 1; i <= 7; i++) {
            Map<String, Object> one = result(json, i);
            assertEquals(outcomes[i - 1], one.get("outcome"), one.toString());
            assertEquals(attempts[i - 1], one.get("attempts"), one.toString());
            if (!outcomes[i - 1].equals("failed")) {
                assertEquals(i != 1, one.get("changed"), one.toString());
                assertEquals(Fleet.sha256(data), one.get("sha256"));
                assertArrayEquals(data, Files.readAllBytes(sim.directory(address(i)).resolve(name)), host(i));
            }
        }
        assertEquals("the stored copy differs: 2 of 2000 bytes", result(json, 4).get("message"));
        assertEquals("Disk full or allocation exceeded", result(json, 5).get("message"));
        assertEquals(4.0, json.get("succeeded"));
        assertEquals(1.0, json.get("unchanged"));
        assertEquals(3.0, json.get("failed"));

        // Again, as lines: every copy that took the file is now equal.
        sim.clearScripts();
        ToolRun again = ToolRun.of("push", "--if-changed", firstHosts(3).toString(), name, file.toString());
        assertEquals(0, again.code(), again.err());
        assertTrue(again.out().contains(host(2) + ": unchanged, 2000 bytes in "), again.out());
        assertTrue(again.out().lines().reduce((a, b) -> b).orElse("").matches(
                "push deployed.bin \\(STFTP/TCP, 512-byte blocks\\): 3 of 3 controllers done in [0-9.]+ s \\(0 written, 3 unchanged\\)"),
                again.out());
    }

    /** status: every controller's copy against the local file, nothing written anywhere. */
    @Test
    void statusTellsSameFromDiffersAndFailedAndWritesNothing() throws Exception {
        String name = "status.bin";
        byte[] data = bytes(700, 31);
        Path file = local.resolve("expected.bin");
        Files.write(file, data);
        Files.write(sim.directory(address(1)).resolve(name), data);
        Files.write(sim.directory(address(2)).resolve(name), bytes(300, 32));
        Files.deleteIfExists(sim.directory(address(3)).resolve(name));
        Files.write(sim.directory(address(4)).resolve(name), data);
        Path hosts = firstHosts(4);
        // The report in a folder of its own, which the listing below does not look into.
        Path page = Files.createDirectory(local.resolve("reports")).resolve("status.html");
        List<Path> before;
        try (Stream<Path> files = Files.list(local)) {
            before = files.sorted().collect(Collectors.toList());
        }

        ToolRun lines = ToolRun.of("status", "--report", page.toString(), hosts.toString(), name, file.toString());
        Map<String, Integer> boxes = KqToolBackupTest.boxes(Files.readString(page));
        assertEquals(List.of("controllers", "failed", "differs", "same"), List.copyOf(boxes.keySet()), "worst first");
        assertEquals(Map.of("controllers", 4, "failed", 1, "differs", 1, "same", 2), boxes);
        System.setProperty("kqtool.progress", "true");
        ToolRun json;
        try {
            json = ToolRun.of("status", "--json", hosts.toString(), name, file.toString());
        } finally {
            System.clearProperty("kqtool.progress");
        }

        assertEquals(3, lines.code(), "a copy could not be read: " + lines.err());
        String sha = Fleet.sha256(data);
        assertTrue(lines.out().contains(host(1) + ": same, 700 bytes in "), lines.out());
        assertTrue(lines.out().contains(", SHA-256 " + sha + "\n"), lines.out());
        assertTrue(lines.out().contains(host(2) + ": differs: 300 bytes, SHA-256 " + Fleet.sha256(bytes(300, 32)) + "; "
                + file + ": 700 bytes, SHA-256 " + sha), lines.out());
        assertTrue(lines.out().contains(host(3) + ": FAILED: File not found"), lines.out());
        String summary = lines.out().lines().reduce((a, b) -> b).orElse("");
        assertTrue(summary.matches("status status.bin \\(STFTP/TCP, 512-byte blocks\\): 2 of 4 controllers the same in"
                + " [0-9.]+ s; 1 differs: 127.0.1.2; 1 failed: 127.0.1.3"), summary);

        Map<String, Object> report = report(json, 4);
        assertEquals("same", result(report, 1).get("outcome"));
        assertEquals(sha, result(report, 1).get("sha256"));
        assertEquals("differs", result(report, 2).get("outcome"));
        assertEquals(true, result(report, 3).get("refused"));
        assertEquals(1.0, report.get("differs"));
        assertTrue(json.err().contains("2 of 4 controllers the same"), "the summary on the terminal: " + json.err());
        try (Stream<Path> files = Files.list(local)) {
            assertEquals(before, files.sorted().collect(Collectors.toList()), "nothing written here");
        }
        assertEquals(300, Files.size(sim.directory(address(2)).resolve(name)), "nor there");
        assertEquals(0, ToolRun.of("status", firstHosts(1).toString(), name, file.toString()).code());
        assertEquals(1, ToolRun.of("status", firstHosts(2).toString(), name, file.toString()).code(), "one differs");
    }

    /**
     * One transfer's failure names what was tried; large blocks that went wrong hint at the other
     * size; --timeout bounds send and recv as it bounds push and pull.
     */
    @Test
    void aTransfersFailureLineNamesWhatWasTried() throws Exception {
        Files.write(sim.directory(address(8)).resolve("small.bin"), bytes(2000, 8));
        sim.script(address(9), Script.create().neverAnswer());
        String target = local.resolve("got.bin").toString();
        String[][] cases = {
            {"recv 127.0.1.200 cfg.bin " + target,
                "kqtool: recv cfg.bin from 127.0.1.200 (STFTP/TCP, 512-byte blocks): connect failed: connection refused"},
            {"send --udp 127.0.1.9 cfg.bin /etc/hostname --timeout 1", "kqtool: send cfg.bin to 127.0.1.9 (TFTP/UDP): not done within 1 s (--timeout)"},
            {"recv --timeout 0.5 127.0.1.9 cfg.bin " + target, "kqtool: recv cfg.bin from 127.0.1.9 (STFTP/TCP, 512-byte blocks): not done within 0.5 s (--timeout)"},
            {"recv --large-blocks 127.0.1.8 small.bin " + target, "kqtool: recv small.bin from 127.0.1.8 (STFTP/TCP, 16380-byte blocks): "},
        };
        for (String[] c : cases) {
            long start = System.nanoTime();
            ToolRun r = ToolRun.of(c[0].split(" "));
            assertEquals(1, r.code(), c[0]);
            assertTrue(r.firstError().startsWith(c[1]), r.err());
            assertTrue(System.nanoTime() - start < 20e9, "bounded: " + c[0]);
        }
        ToolRun large = ToolRun.of(cases[3][0].split(" "));
        assertTrue(large.firstError().endsWith("; the controller may use 512-byte blocks: try without --large-blocks"),
                large.err());
        // Packets to an address routed into loopback vanish: the connect is not answered within --timeout.
        Process route = new ProcessBuilder("ip", "route", "replace", "203.0.113.0/24", "dev", "lo")
                .redirectErrorStream(true).start();
        if (route.waitFor() == 0) {
            ToolRun dark = ToolRun.of("recv", "--timeout", "1", "203.0.113.9", "cfg.bin", target);
            assertEquals("kqtool: recv cfg.bin from 203.0.113.9 (STFTP/TCP, 512-byte blocks): connect failed: no answer"
                    + " within 1 s", dark.firstError());
        }
        assertFalse(Files.exists(Path.of(target)));
    }

    @Test
    void aWholeFleetOverUdpBothWaysExitsZeroWithALinePerController() throws Exception {
        String name = "udp.bin";
        byte[] data = bytes(5000, 3);
        Path file = local.resolve("udp.bin");
        Files.write(file, data);
        ToolRun pushed = ToolRun.of("push", "--udp", "-j", "32", hostsFile().toString(), name, file.toString());
        assertEquals(0, pushed.code(), pushed.out() + pushed.err());
        Path dir = local.resolve("back");
        ToolRun pulled = ToolRun.of("pull", "--udp", "-j", "32", hostsFile().toString(), name, dir.toString());
        assertEquals(0, pulled.code(), pulled.out() + pulled.err());
        for (ToolRun r : new ToolRun[] {pushed, pulled}) {
            List<String> lines = r.out().lines().collect(Collectors.toList());
            assertEquals(FLEET + 1, lines.size(), r.out());
            for (int i = 1; i <= FLEET; i++) {
                String h = host(i);
                assertEquals(1, lines.stream().filter(l -> l.startsWith(h + ": ok, 5000 bytes in ")).count(), h);
                // A copy read is named by its hash.
                assertEquals(r == pulled, lines.stream().anyMatch(l -> l.startsWith(h + ": ok, 5000 bytes in ")
                        && l.endsWith(", SHA-256 " + Fleet.sha256(data))), h);
            }
            assertTrue(lines.get(FLEET).endsWith(name + " (TFTP/UDP): 100 of 100 controllers done in "
                    + lines.get(FLEET).replaceAll(".* in ", "")), lines.get(FLEET));
        }
        for (int i = 1; i <= FLEET; i++) {
            assertArrayEquals(data, Files.readAllBytes(sim.directory(address(i)).resolve(name)));
            assertArrayEquals(data, Files.readAllBytes(dir.resolve(PullCommand.localName(host(i), name))));
        }
    }
    /**
     * A controller written whose read-back then failed is reported changed: its copy is no longer
     * what it was; one whose write never went through is not.
     */
    @Test
    void aControllerWrittenIsChangedEvenWhenTheReadBackFails() throws Exception {
        Path file = local.resolve("v.bin");
        Files.write(file, bytes(700, 9));
        sim.script(address(1), Script.create().on(PacketKind.DATA, 1).sendError(0));
        sim.script(address(2), Script.create().neverAnswer());
        Path hosts = local.resolve("two.txt");
        Files.writeString(hosts, host(1) + "\n" + host(2) + "\n");
        ToolRun r = ToolRun.of("push", "--verify", "--udp", "--timeout", "2", "--json", hosts.toString(), "v.bin",
                file.toString());
        assertEquals(1, r.code(), r.err());
        Map<String, Object> json = report(r, 2);
        assertEquals("failed", result(json, 1).get("outcome"), r.out());
        assertEquals(true, result(json, 1).get("changed"), r.out());
        assertEquals("failed", result(json, 2).get("outcome"), r.out());
        assertFalse(result(json, 2).containsKey("changed"), r.out());
    }
}
