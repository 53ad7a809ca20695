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
            boolean ok = "ok".equals(one.get("outcome"));
            assertEquals(ok, one.get("message") == null, one.toString());
            if (!ok) assertEquals("failed", one.get("outcome"));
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
        assertTrue(((String) result(json, 10).get("message")).startsWith("not done within"), r.out());
        assertEquals("transaction failed, aborting", result(json, 11).get("message"));
        for (int i = 1; i <= FLEET; i++) {
            if (i >= 9 && i <= 11) continue;
            assertEquals((double) content[i].length, result(json, i).get("bytes"));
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
        byte[] text = "bad \u001b[31mred\u001b]0;owned\u0007\rFAKE ok\u0000\u007f\u009b!"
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
            assertTrue(shown.contains("bad \\x1b[31mred\\x1b]0;owned\\x07\\x0dFAKE ok"), shown);
            assertTrue(shown.chars().noneMatch(c -> c < 0x20 || (c >= 0x7f && c <= 0x9f)), shown);
        }
        assertEquals(1, recv.code());
        assertTrue(((String) result(report(json, 2), 1).get("message")).contains("\u001b]0;owned\u0007\r"),
                "JSON keeps the text, in its own escapes");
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
            }
            assertTrue(lines.get(FLEET).endsWith(name + " (TFTP/UDP): 100 of 100 controllers done in "
                    + lines.get(FLEET).replaceAll(".* in ", "")), lines.get(FLEET));
        }
        for (int i = 1; i <= FLEET; i++) {
            assertArrayEquals(data, Files.readAllBytes(sim.directory(address(i)).resolve(name)));
            assertArrayEquals(data, Files.readAllBytes(dir.resolve(PullCommand.localName(host(i), name))));
        }
    }
}
