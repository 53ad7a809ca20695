package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** kqtool against the simulated controller on loopback (the JVM suite runs in a private network namespace). */
class KqToolRoundTripTest {
    record Run(int code, String out, String err) {}

    @TempDir static Path controllerDir;
    @TempDir Path local;
    static SimulatedController sim;

    @BeforeAll
    static void startController() throws Exception {
        NativeLibrary.load();
        sim = SimulatedController.builder().directory(controllerDir)
                .keyFile(NativeLibrary.buildDir().resolve("library.key")).start();
    }

    @AfterAll
    static void stopController() {
        if (sim != null) sim.close();
    }

    static Run run(String... args) {
        StringWriter out = new StringWriter();
        StringWriter err = new StringWriter();
        int code = KqTool.execute(args, new PrintWriter(out), new PrintWriter(err));
        return new Run(code, out.toString(), err.toString());
    }

    static byte[] randomBytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    @ParameterizedTest(name = "{0} {1} bytes")
    @CsvSource({
        "--udp,            0",
        "--udp,            512",
        "--udp,            300001",
        "'',               1025",
        "--encrypt,        70000",
        "--large-blocks,   16380",
        "--large-blocks --encrypt, 250000",
        "--ipv6 --large-blocks --encrypt, 40000",
    })
    void sendThenRecvGivesTheSameBytes(String options, int size) throws Exception {
        sim.largeBlocks(options.contains("--large-blocks"));
        String host = options.contains("--ipv6") ? "::1" : "127.0.0.1";
        String name = "rt-" + size + options.replaceAll("[^a-z]", "") + ".bin";
        byte[] data = randomBytes(size, size);
        Path file = local.resolve("in.bin");
        Files.write(file, data);

        Run sent = run(args(options, "send", host, name, file.toString()));
        assertEquals(0, sent.code(), sent.err());
        assertTrue(sent.out().startsWith("sent " + name), sent.out());
        assertTrue(sent.out().contains(size + " bytes"), sent.out());
        assertArrayEquals(data, Files.readAllBytes(controllerDir.resolve(name)));

        Path back = local.resolve("back.bin");
        Run received = run(args(options, "recv", host, name, back.toString()));
        assertEquals(0, received.code(), received.err());
        assertArrayEquals(data, Files.readAllBytes(back));
        assertEquals("", received.err());
    }

    private static String[] args(String options, String command, String host, String name, String path) {
        java.util.List<String> a = new java.util.ArrayList<>();
        a.add(command);
        for (String o : options.trim().split(" +")) if (!o.isEmpty()) a.add(o);
        a.add(host);
        a.add(name);
        a.add(path);
        return a.toArray(new String[0]);
    }

    @Test
    void aMissingFileOnTheControllerIsOneLineAndExitCodeOne() {
        sim.largeBlocks(false);
        for (String transport : new String[] {"--udp", "--encrypt"}) {
            Run r = run("recv", transport, "127.0.0.1", "no-such-file.bin", local.resolve("x").toString());
            assertEquals(1, r.code(), r.err());
            assertTrue(r.err().startsWith("kqtool: "), r.err());
            assertEquals(1, r.err().lines().count(), r.err());
            assertFalse(Files.exists(local.resolve("x")), "nothing written on failure");
        }
    }

    @Test
    void nothingListeningIsAFailureNotAHang() {
        Run r = run("recv", "127.0.0.3", "a.bin", local.resolve("y").toString());
        assertEquals(1, r.code(), r.err());
        assertTrue(r.err().contains("connect failed"), r.err());
    }

    @Test
    void keysAndContainersRoundTrip() throws Exception {
        Run created = run("key", "create", "pass word", "--encryption");
        assertEquals(0, created.code(), created.err());
        String key = created.out().strip();
        assertEquals(64, key.length(), key);
        assertEquals("valid, encryption active", run("key", "check", key).out().strip());
        String plain = run("key", "modify", key, "--no-encryption").out().strip();
        assertEquals("not active", run("key", "encryption", plain).out().strip());
        char flipped = key.charAt(10) == '0' ? '1' : '0';
        Run damaged = run("key", "check", key.substring(0, 10) + flipped + key.substring(11));
        assertEquals(1, damaged.code(), damaged.err());

        byte[] data = randomBytes(100_003, 7);
        Path in = local.resolve("data.bin");
        Files.write(in, data);
        for (String[] keyArgs : new String[][] {{}, {"--key", "000102030405060708090A0B0C0D0E0F"}}) {
            Path container = local.resolve("data.kqc");
            Path out = local.resolve("data.out");
            assertEquals(0, run(concat(new String[] {"encrypt", in.toString(), "-o", container.toString()}, keyArgs)).code());
            Run opened = run(concat(new String[] {"decrypt", container.toString(), "-o", out.toString()}, keyArgs));
            assertEquals(0, opened.code(), opened.err());
            assertArrayEquals(data, Files.readAllBytes(out));
        }
    }

    private static String[] concat(String[] a, String[] b) {
        String[] r = java.util.Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, r, a.length, b.length);
        return r;
    }
}
