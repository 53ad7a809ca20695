package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * kqtool's files pass through as they arrive: hashed and compared on the way, stored only whole.
 * The files span several blocks and several of kqtool's slices, so that a fault at a slice's edge
 * or at the end shows.
 */
class KqToolStreamTest {
    /** Three slices of 64 KiB and a part, 390 blocks of 512 bytes. */
    static final int SIZE = 3 * 65536 + 1234;
    static final int CONTROLLERS = 3;

    @TempDir static Path controllers;
    @TempDir Path local;
    static SimulatedController sim;
    static final List<InetAddress> addresses = new ArrayList<>();

    @BeforeAll
    static void start() throws Exception {
        NativeLibrary.load();
        for (int i = 1; i <= CONTROLLERS; i++) addresses.add(InetAddress.getByName(host(i)));
        sim = SimulatedController.builder().directory(controllers).addresses(addresses)
                .keyFile(NativeLibrary.buildDir().resolve("library.key")).transcripts(false).start();
    }

    @AfterAll
    static void stop() {
        if (sim != null) sim.close();
    }

    @AfterEach
    void behave() {
        sim.clearScripts();
    }

    static String host(int i) {
        return "127.0.6." + i;
    }

    static byte[] bytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** {@code data} as NAME on every controller. */
    static void served(String name, byte[] data) throws Exception {
        for (InetAddress a : addresses) Files.write(sim.directory(a).resolve(name), data);
    }

    Path hosts(int n) throws Exception {
        StringBuilder b = new StringBuilder();
        for (int i = 1; i <= n; i++) b.append(host(i)).append('\n');
        return Files.writeString(local.resolve("hosts-" + n), b);
    }

    static byte[] lastByteFlipped(byte[] data) {
        byte[] b = data.clone();
        b[b.length - 1] ^= 1;
        return b;
    }

    static List<String> names(Path dir) throws Exception {
        try (Stream<Path> s = Files.list(dir)) {
            return s.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    /**
     * A comparison counts every byte that differs, those past either end too, and the hash is the
     * bytes' own, however the bytes come: whole, a byte at a time, in pieces across the slices.
     */
    @ParameterizedTest(name = "pieces of {0}")
    @CsvSource({"1", "7", "65535", "65537", "1048576"})
    void aComparisonCountsEveryDifferingByteHoweverTheBytesCome(int piece) throws Exception {
        byte[] data = bytes(SIZE, 7);
        byte[] three = data.clone();
        for (int at : new int[] {0, 65536, SIZE - 1}) three[at] ^= (byte) 0x80;
        byte[] longer = java.util.Arrays.copyOf(data, SIZE + 2);
        Object[][] cases = {
            {data, null},
            {lastByteFlipped(data), "1 of " + SIZE + " bytes"},
            {three, "3 of " + SIZE + " bytes"},
            {java.util.Arrays.copyOf(data, SIZE - 1), "1 of " + SIZE + " bytes (it holds " + (SIZE - 1) + ")"},
            {longer, "2 of " + SIZE + " bytes (it holds " + (SIZE + 2) + ")"},
            {new byte[0], SIZE + " of " + SIZE + " bytes (it holds 0)"},
        };
        Path file = Files.write(local.resolve("local.bin"), data);
        try (Local l = Local.open(file.toString(), null)) {
            for (Object[] c : cases) {
                byte[] arriving = (byte[]) c[0];
                Incoming in = Incoming.comparing(l);
                java.nio.ByteBuffer direct = java.nio.ByteBuffer.allocateDirect(piece);
                for (int at = 0; at < arriving.length; at += piece) {
                    direct.clear();
                    direct.put(arriving, at, Math.min(piece, arriving.length - at)).flip();
                    assertEquals(direct.remaining(), in.write(direct));
                }
                String what = arriving.length + " bytes in pieces of " + piece;
                assertEquals(c[1], in.difference(), what);
                assertEquals(c[1] == null, in.same(), what);
                assertEquals(arriving.length, in.bytes(), what);
                assertEquals(Fleet.sha256(arriving), in.sha256(), what);
            }
            assertEquals(Fleet.sha256(data), l.sha256());
        }
    }

    /** The old ceiling of 2 GiB is gone: any size a long holds, 0 for none; only past that a usage mistake. */
    @ParameterizedTest(name = "--max-size {0}")
    @CsvSource({
        "3G,                  0",
        "2147483648,          0",
        "8192G,               0",
        "9223372036854775807, 0",
        "0,                   0",
        "8589934592G,         2",
        "99999999999999999999, 2",
    })
    void maxSizesPastTwoGibibytesAreTaken(String limit, int code) throws Exception {
        byte[] data = bytes(SIZE, 1);
        served("limit.bin", data);
        Path target = local.resolve("limit.bin");
        ToolRun r = ToolRun.of("recv", "--max-size", limit, host(1), "limit.bin", target.toString());
        assertEquals(code, r.code(), r.err());
        if (code == 0) {
            assertArrayEquals(data, Files.readAllBytes(target));
            ToolRun pull = ToolRun.of("pull", "--max-size", limit, hosts(1).toString(), "limit.bin", local.resolve("d").toString());
            assertEquals(0, pull.code(), pull.err());
        } else {
            assertFalse(Files.exists(target));
            assertTrue(r.firstError().startsWith("kqtool: --max-size: "), r.err());
        }
    }

    /**
     * A controller that fails in mid-file (an ERROR at block 200 of 390): the copy at the name is the
     * old one or none, and nothing else is left in the directory, for every command that stores.
     */
    @Test
    void aReceiveThatFailsInMidFileLeavesNoPartOfIt() throws Exception {
        byte[] data = bytes(SIZE, 2);
        served("cut.bin", data);
        sim.script(addresses.get(0), Script.create().errorAt(200, 3, "Disk full or allocation exceeded"));
        byte[] old = bytes(1000, 3);

        Path fresh = local.resolve("fresh");
        Files.createDirectory(fresh);
        Path replaced = local.resolve("replaced");
        Files.createDirectory(replaced);
        Files.write(replaced.resolve("cut.bin"), old);
        for (Path dir : new Path[] {fresh, replaced}) {
            ToolRun r = ToolRun.of("recv", host(1), "cut.bin", dir.resolve("cut.bin").toString());
            assertEquals(1, r.code(), r.err());
            assertTrue(r.firstError().contains("Disk full or allocation exceeded"), r.err());
        }
        assertEquals(List.of(), names(fresh));
        assertEquals(List.of("cut.bin"), names(replaced));
        assertArrayEquals(old, Files.readAllBytes(replaced.resolve("cut.bin")));

        Path pulled = local.resolve("pulled");
        ToolRun pull = ToolRun.of("pull", hosts(2).toString(), "cut.bin", pulled.toString());
        assertEquals(1, pull.code(), pull.err());
        assertEquals(List.of(PullCommand.localName(host(2), "cut.bin")), names(pulled), "only the good copy");

        Path repo = local.resolve("history");
        sim.clearScripts();
        assertEquals(0, ToolRun.of("backup", hosts(2).toString(), "cut.bin", repo.toString()).code());
        sim.script(addresses.get(0), Script.create().errorAt(200, 3, "Disk full or allocation exceeded"));
        Files.write(sim.directory(addresses.get(0)).resolve("cut.bin"), lastByteFlipped(data));
        ToolRun backup = ToolRun.of("backup", hosts(2).toString(), "cut.bin", repo.toString());
        assertEquals(1, backup.code(), backup.err());
        assertArrayEquals(data, Files.readAllBytes(repo.resolve(PullCommand.localName(host(1), "cut.bin"))),
                "the last good copy stays");
        assertEquals(List.of(".git", PullCommand.localName(host(1), "cut.bin"), PullCommand.localName(host(2), "cut.bin"),
                BackupState.FILE), names(repo));
    }

    /** status, push --verify and push --if-changed see a file that differs in its very last byte, from a file or standard input. */
    @Test
    void theLastByteIsCompared() throws Exception {
        byte[] data = bytes(SIZE, 4);
        byte[] other = lastByteFlipped(data);
        served("last.bin", data);
        Path same = Files.write(local.resolve("same.bin"), data);
        Path differs = Files.write(local.resolve("differs.bin"), other);
        String hosts = hosts(CONTROLLERS).toString();

        ToolRun equal = ToolRun.of("status", hosts, "last.bin", same.toString());
        assertEquals(0, equal.code(), equal.out() + equal.err());
        for (ToolRun r : new ToolRun[] {ToolRun.of("status", hosts, "last.bin", differs.toString()),
                ToolRun.piped(other, "status", hosts, "last.bin", "-")}) {
            assertEquals(1, r.code(), r.out() + r.err());
            assertTrue(r.out().contains(host(1) + ": differs: " + SIZE + " bytes, SHA-256 " + Fleet.sha256(data) + "; "),
                    r.out());
            assertTrue(r.out().contains(SIZE + " bytes, SHA-256 " + Fleet.sha256(other)), r.out());
        }

        // Each controller reads back the file with its last byte flipped.
        for (InetAddress a : addresses) sim.script(a, Script.create().serve(other));
        ToolRun verify = ToolRun.of("push", "--verify", hosts, "last.bin", same.toString());
        assertEquals(1, verify.code(), verify.out());
        assertTrue(verify.out().contains(host(2) + ": FAILED: the stored copy differs: 1 of " + SIZE + " bytes\n"),
                verify.out());
        ToolRun unchanged = ToolRun.of("push", "--if-changed", hosts, "last.bin", differs.toString());
        assertEquals(0, unchanged.code(), unchanged.out());
        assertTrue(unchanged.out().contains("(0 written, 3 unchanged)"), unchanged.out());
        ToolRun written = ToolRun.of("push", "--if-changed", hosts, "last.bin", same.toString());
        assertEquals(0, written.code(), written.out());
        for (int i = 1; i <= CONTROLLERS; i++) assertTrue(written.out().contains(host(i) + ": ok, "), written.out());
    }

    /** The SHA-256 that recv (to a file and to standard output), pull and status print is the file's own. */
    @Test
    void theSha256PrintedIsTheFilesOwn() throws Exception {
        byte[] data = bytes(SIZE, 5);
        served("sum.bin", data);
        String sha = Fleet.sha256(data);
        Path target = local.resolve("sum.bin");

        ToolRun file = ToolRun.of("recv", host(1), "sum.bin", target.toString());
        assertEquals(0, file.code(), file.err());
        assertTrue(file.out().strip().endsWith(", SHA-256 " + sha), file.out());
        assertArrayEquals(data, Files.readAllBytes(target));
        sim.largeBlocks(true);
        ToolRun out = ToolRun.of("recv", "--large-blocks", "--encrypt", host(1), "sum.bin", "-");
        sim.largeBlocks(false);
        assertEquals(0, out.code(), out.err());
        assertTrue(out.err().strip().endsWith(", SHA-256 " + sha), out.err());
        assertArrayEquals(data, out.stdout());

        ToolRun pull = ToolRun.of("pull", "--json", hosts(CONTROLLERS).toString(), "sum.bin", local.resolve("d").toString());
        assertEquals(0, pull.code(), pull.err());
        for (int i = 1; i <= CONTROLLERS; i++) {
            @SuppressWarnings("unchecked")
            Map<String, Object> one = (Map<String, Object>) ((List<Object>) ((Map<String, Object>) MiniJson.parse(pull.out())).get("results")).get(i - 1);
            assertEquals(sha, one.get("sha256"), pull.out());
        }
        ToolRun status = ToolRun.of("status", hosts(1).toString(), "sum.bin", target.toString());
        assertEquals(0, status.code(), status.out());
        assertTrue(status.out().contains(", SHA-256 " + sha + "\n"), status.out());
    }

    /**
     * Standard input for push is copied once into a private temporary file, which is gone again at
     * once: every controller gets all of it, and the temporary directory holds nothing afterwards.
     */
    @Test
    void standardInputIsSentToEveryControllerAndLeavesNothing() throws Exception {
        byte[] data = bytes(SIZE, 6);
        Path tmp = Files.createDirectory(local.resolve("tmp"));
        String was = System.getProperty("java.io.tmpdir");
        System.setProperty("java.io.tmpdir", tmp.toString());
        try {
            ToolRun push = ToolRun.piped(data, "push", "--verify", hosts(CONTROLLERS).toString(), "in.bin", "-");
            assertEquals(0, push.code(), push.out() + push.err());
            ToolRun rollback = ToolRun.piped(lastByteFlipped(data), "push", "--rollback", hosts(CONTROLLERS).toString(),
                    "in.bin", "-");
            assertEquals(0, rollback.code(), rollback.out() + rollback.err());
        } finally {
            System.setProperty("java.io.tmpdir", was);
        }
        for (InetAddress a : addresses) {
            assertArrayEquals(lastByteFlipped(data), Files.readAllBytes(sim.directory(a).resolve("in.bin")), a.toString());
        }
        assertEquals(List.of(), names(tmp));
    }
}
