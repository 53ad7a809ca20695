package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.sim.Transfer;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** kqtool against the simulated controller on loopback (the JVM suite runs in a private network namespace). */
class KqToolTransferTest {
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

    static ToolRun run(String... args) {
        return ToolRun.of(args);
    }

    /** A file of random bytes on the controller (512-byte blocks), its bytes. */
    static byte[] served(String name, int n, long seed) throws Exception {
        sim.largeBlocks(false);
        byte[] data = randomBytes(n, seed);
        Files.write(controllerDir.resolve(name), data);
        return data;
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

        ToolRun sent = run(args(options, "send", host, name, file.toString()));
        assertEquals(0, sent.code(), sent.err());
        assertTrue(sent.out().startsWith("sent " + name), sent.out());
        assertTrue(sent.out().contains(size + " bytes"), sent.out());
        assertArrayEquals(data, Files.readAllBytes(controllerDir.resolve(name)));

        Path back = local.resolve("back.bin");
        ToolRun received = run(args(options, "recv", host, name, back.toString()));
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
            ToolRun r = run("recv", transport, "127.0.0.1", "no-such-file.bin", local.resolve("x").toString());
            assertEquals(1, r.code(), r.err());
            assertTrue(r.err().startsWith("kqtool: "), r.err());
            assertEquals(1, r.err().lines().count(), r.err());
            assertFalse(Files.exists(local.resolve("x")), "nothing written on failure");
        }
    }

    @Test
    void nothingListeningIsAFailureNotAHang() {
        ToolRun r = run("recv", "127.0.0.3", "a.bin", local.resolve("y").toString());
        assertEquals(1, r.code(), r.err());
        assertTrue(r.err().contains("connect failed"), r.err());
    }

    @Test
    void keysAndContainersRoundTrip() throws Exception {
        ToolRun created = run("key", "create", "pass word", "--encryption");
        assertEquals(0, created.code(), created.err());
        String key = created.out().strip();
        assertEquals(64, key.length(), key);
        assertEquals("valid, encryption active", run("key", "check", key).out().strip());
        String plain = run("key", "modify", key, "--no-encryption").out().strip();
        assertEquals("not active", run("key", "encryption", plain).out().strip());
        char flipped = key.charAt(10) == '0' ? '1' : '0';
        ToolRun damaged = run("key", "check", key.substring(0, 10) + flipped + key.substring(11));
        assertEquals(1, damaged.code(), damaged.err());

        byte[] data = randomBytes(100_003, 7);
        Path in = local.resolve("data.bin");
        Files.write(in, data);
        // A key given off the command line: KEY "-" and --key-file read it from a file or standard input.
        assertEquals("valid, encryption active", ToolRun.piped((key + "\n").getBytes(), "key", "check", "-").out().strip());
        assertEquals(plain + "\n", ToolRun.piped(key.getBytes(), "key", "modify", "-", "--no-encryption").out());
        Path aesKey = local.resolve("aes.key");
        Files.writeString(aesKey, "000102030405060708090A0B0C0D0E0F\n");
        byte[] sample = "the same container".getBytes();
        byte[] byOption = ToolRun.piped(sample, "encrypt", "--key", "000102030405060708090A0B0C0D0E0F").stdout();
        assertArrayEquals(byOption, ToolRun.piped(sample, "encrypt", "--key-file", aesKey.toString()).stdout());
        Path sampleFile = local.resolve("sample.bin");
        Files.write(sampleFile, sample);
        ToolRun fromStdin = ToolRun.piped(Files.readAllBytes(aesKey), "encrypt", "--key-file", "-", sampleFile.toString());
        assertArrayEquals(byOption, fromStdin.stdout(), fromStdin.err());

        for (String[] keyArgs : new String[][] {{}, {"--key", "000102030405060708090A0B0C0D0E0F"},
                {"--key-file", aesKey.toString()}}) {
            Path container = local.resolve("data.kqc");
            Path out = local.resolve("data.out");
            assertEquals(0, run(concat(new String[] {"encrypt", in.toString(), "-o", container.toString()}, keyArgs)).code());
            ToolRun opened = run(concat(new String[] {"decrypt", container.toString(), "-o", out.toString()}, keyArgs));
            assertEquals(0, opened.code(), opened.err());
            assertArrayEquals(data, Files.readAllBytes(out));
        }
    }

    @Test
    void dashIsStandardInputForSendAndStandardOutputForRecv() throws Exception {
        sim.largeBlocks(false);
        byte[] data = randomBytes(2000, 11);
        ToolRun sent = ToolRun.piped(data, "send", "--encrypt", "127.0.0.1", "piped.bin", "-");
        assertEquals(0, sent.code(), sent.err());
        assertArrayEquals(data, Files.readAllBytes(controllerDir.resolve("piped.bin")));
        ToolRun received = ToolRun.piped(new byte[0], "recv", "--udp", "127.0.0.1", "piped.bin", "-");
        assertEquals(0, received.code(), received.err());
        assertArrayEquals(data, received.stdout());
        assertEquals("", received.out(), "the report goes to standard error, beside the data");
        assertTrue(received.err().startsWith("received piped.bin from 127.0.0.1"), received.err());
        assertFalse(Files.exists(Path.of("-")));
    }

    /** A recv that fails leaves the file it would replace as it was, and no temporary file. */
    @ParameterizedTest
    @CsvSource({"missing.bin, --udp", "missing.bin, --encrypt", "cut.bin, ''", "cut.bin, --udp"})
    void aFailedRecvLeavesTheTargetAlone(String name, String option) throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("cut.bin"), randomBytes(300_000, 5));
        // STFTP: the connection drops in the middle of a block; TFTP: the controller gives up with an ERROR.
        sim.script("cut.bin", Script.create().on(PacketKind.DATA, 200).closeMidFrame(100)
                .on(PacketKind.DATA, 300).sendError(3));
        try {
            Path target = local.resolve("config.bin");
            byte[] old = randomBytes(1000, 9);
            Files.write(target, old);
            ToolRun r = run(option.isEmpty() ? new String[] {"recv", "127.0.0.1", name, target.toString()}
                    : new String[] {"recv", option, "127.0.0.1", name, target.toString()});
            assertEquals(1, r.code(), r.err());
            assertArrayEquals(old, Files.readAllBytes(target));
            try (var files = Files.list(local)) {
                assertEquals(1, files.count(), "no temporary file left");
            }
        } finally {
            sim.clearScripts();
        }
    }

    @Test
    void aReplacedFileKeepsItsPermissions() throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("perm.bin"), randomBytes(700, 2));
        Path target = local.resolve("perm.bin");
        Files.writeString(target, "old");
        var mode = java.nio.file.attribute.PosixFilePermissions.fromString("rw-r-----");
        Files.setPosixFilePermissions(target, mode);
        assertEquals(0, run("recv", "127.0.0.1", "perm.bin", target.toString()).code());
        assertEquals(700, Files.size(target));
        assertEquals(mode, Files.getPosixFilePermissions(target));
    }

    /** A full disk (here: a file size limit, which the VM meets as a failed write) leaves the old file intact. */
    @Test
    void aWriteThatFailsHalfWayLeavesTheOldFileIntact() throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("big.bin"), randomBytes(256 * 1024, 4));
        Path target = local.resolve("config.bin");
        byte[] old = randomBytes(10_000, 8);
        Files.write(target, old);
        // ulimit -f counts blocks of 512 or 1024 bytes: a limit of 64 stops the 256 KiB file half-way or sooner.
        Process p = ToolProcess.start("ulimit -f 64", "recv", "127.0.0.1", "big.bin", target.toString());
        String output = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, java.util.concurrent.TimeUnit.SECONDS));
        assertEquals(1, p.exitValue(), output);
        assertTrue(output.startsWith("kqtool: cannot write " + target + ": File too large (left unchanged)"), output);
        assertArrayEquals(old, Files.readAllBytes(target));
        try (var files = Files.list(local)) {
            assertEquals(1, files.count(), "no temporary file left");
        }
    }

    /**
     * Ctrl-C (SIGTERM: the VM's shutdown) in mid-transfer: the transfer is cancelled, so the
     * controller gets the ERROR (not a connection that just drops), and the target and no
     * temporary file are left.
     */
    @Test
    void anInterruptedRecvSendsTheControllerItsErrorAndLeavesTheTargetAndNoTemporaryFile() throws Exception {
        sim.largeBlocks(false);
        sim.clearTransfers();
        Files.write(controllerDir.resolve("slow.bin"), randomBytes(100_000, 12));
        CountDownLatch running = new CountDownLatch(1);
        sim.script("slow.bin", Script.create().on(PacketKind.DATA, 5).signal(running).on(PacketKind.DATA, 5).silence());
        try {
            Path target = local.resolve("config.bin");
            Files.writeString(target, "old");
            Process p = ToolProcess.start("true", "recv", "127.0.0.1", "slow.bin", target.toString());
            assertTrue(running.await(30, TimeUnit.SECONDS), "four blocks went across");
            assertEquals(2, listed(local), "the temporary file beside the target while the transfer runs");
            p.destroy(); // SIGTERM, as a Ctrl-C ends the VM: its shutdown runs
            assertTrue(p.waitFor(30, java.util.concurrent.TimeUnit.SECONDS));
            assertEquals("old", Files.readString(target));
            assertEquals(1, listed(local), "no temporary file left");
            Transfer t = sim.awaitTransfer("slow.bin", Duration.ofSeconds(10));
            assertEquals(Transfer.Outcome.CLIENT_ERROR, t.outcome(), t.detail());
        } finally {
            sim.clearScripts();
        }
    }

    /** Ctrl-C (the VM's shutdown) during a transfer on a terminal ends the live line, so the prompt starts anew. */
    @Test
    void anInterruptedLiveLineEndsWithALineBreak() throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("slow.bin"), randomBytes(100_000, 13));
        sim.script("slow.bin", Script.create().on(PacketKind.DATA, 5).delay(java.time.Duration.ofSeconds(30)));
        try {
            Process p = ToolProcess.start("export JAVA_TOOL_OPTIONS=-Dkqtool.progress=true", "recv", "127.0.0.1", "slow.bin",
                    local.resolve("slow.bin").toString());
            ToolProcess.Output live = new ToolProcess.Output(p);
            assertTrue(live.await("\rreceiving slow.bin ... ", 30), "the live line shows: " + live.text());
            p.toHandle().destroy(); // SIGTERM, as Ctrl-C; Process.destroy would close the output unread
            String output = ToolProcess.finished(p, live, 60).err();
            assertTrue(output.contains("\rreceiving slow.bin ... "), output);
            assertTrue(output.endsWith("\n"), "ends with a line break: " + output.replace("\r", "\\r"));
        } finally {
            sim.clearScripts();
        }
    }

    private static long listed(Path dir) throws Exception {
        try (var files = Files.list(dir)) {
            return files.count();
        }
    }

    private static boolean root(Path p) throws Exception {
        return Integer.valueOf(0).equals(Files.getAttribute(p, "unix:uid"));
    }

    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rw-------");

    /**
     * While a slow recv runs, its temporary file is the user's alone, in a directory of mode 0700 made
     * for it, and a link put at its name is never followed.
     */
    @Test
    void theTemporaryFileIsOwnerOnlyAndALinkAtItsNameIsNeverFollowed() throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("secret.bin"), randomBytes(100_000, 13));
        CountDownLatch running = new CountDownLatch(1);
        sim.script("secret.bin", Script.create().on(PacketKind.DATA, 5).signal(running)
                .on(PacketKind.DATA, 5).delay(Duration.ofSeconds(3)));
        Path victim = local.resolve("important.txt");
        Files.writeString(victim, "mine");
        Files.setPosixFilePermissions(victim, OWNER_ONLY);
        Path target = local.resolve("secret.bin");
        try {
            CompletableFuture<ToolRun> recv = CompletableFuture.supplyAsync(
                    () -> run("recv", "127.0.0.1", "secret.bin", target.toString()));
            // The temporary file is made before the request goes; DATA 5 waits 3 s for what follows.
            assertTrue(running.await(30, TimeUnit.SECONDS), "four blocks went across");
            Path dir;
            try (var files = Files.list(local)) {
                dir = files.filter(p -> p.getFileName().toString().endsWith(".part")).findFirst().orElse(null);
            }
            assertNotNull(dir, "the temporary directory beside the target while the transfer runs");
            assertEquals(PosixFilePermissions.fromString("rwx------"), Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS));
            Path part;
            try (var files = Files.list(dir)) {
                part = files.findFirst().orElseThrow();
            }
            Set<PosixFilePermission> mode = Files.getPosixFilePermissions(part, LinkOption.NOFOLLOW_LINKS);
            assertTrue(OWNER_ONLY.containsAll(mode), "no group or other bits while the data arrives: " + mode);
            // What root (the one other who may enter the directory) could do: swap in a link to the user's file.
            Files.delete(part);
            Files.createSymbolicLink(part, victim);

            ToolRun r = recv.get(60, TimeUnit.SECONDS);
            assertEquals(1, r.code(), r.out());
            assertTrue(r.firstError().startsWith("kqtool: cannot replace " + target), r.err());
            assertEquals("mine", Files.readString(victim));
            assertEquals(OWNER_ONLY, Files.getPosixFilePermissions(victim));
            assertFalse(Files.exists(target, LinkOption.NOFOLLOW_LINKS));
        } finally {
            sim.clearScripts();
        }
    }

    /**
     * Another user who may write the target's directory swaps their own file in just before the
     * rename: at a temporary file's name beside the target, or (a directory there) a directory of
     * theirs with their file under every name the one there held. Either the rename fails or it moves
     * kqtool's file; their file is never renamed over the target, nor given the target's mode.
     */
    @Test
    void aSwapJustBeforeTheRenameNeverPutsAnotherUsersFileInPlace() throws Exception {
        Assumptions.assumeTrue(root(local), "another user's file takes root to make");
        byte[] data = served("swapped.bin", 5000, 16);
        Path shared = Files.createDirectory(local.resolve("shared"));
        Path target = shared.resolve("config.bin");
        Files.writeString(target, "old");
        Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rw-------"));
        Path evil = local.resolve("evil");
        Files.writeString(evil, "attacker");
        Files.setPosixFilePermissions(evil, PosixFilePermissions.fromString("rw-rw-rw-"));
        Files.setAttribute(evil, "unix:uid", 4242);
        LocalFiles.beforeRename = t -> {
            try (var entries = Files.list(t.getParent())) {
                for (Path e : entries.filter(e -> !e.equals(t)).toList()) {
                    if (Files.isDirectory(e, LinkOption.NOFOLLOW_LINKS)) {
                        Path moved = Files.move(e, e.resolveSibling(e.getFileName() + ".moved"));
                        Files.createDirectory(e);
                        try (var inside = Files.list(moved)) {
                            for (Path n : inside.toList()) Files.createLink(e.resolve(n.getFileName()), evil);
                        }
                    } else {
                        Path link = Files.createLink(e.resolveSibling("evil-link"), evil);
                        Files.move(link, e, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                                java.nio.file.StandardCopyOption.ATOMIC_MOVE);
                    }
                }
            } catch (java.io.IOException x) {
                throw new java.io.UncheckedIOException(x);
            }
        };
        try {
            ToolRun r = run("recv", "--udp", "127.0.0.1", "swapped.bin", target.toString());
            assertEquals("attacker", Files.readString(evil));
            assertEquals(PosixFilePermissions.fromString("rw-rw-rw-"), Files.getPosixFilePermissions(evil));
            assertEquals(4242, Files.getAttribute(evil, "unix:uid"));
            assertFalse(Files.isSameFile(evil, target), "the other user's file renamed over the target: " + r.out());
            if (r.code() == 0) {
                assertArrayEquals(data, Files.readAllBytes(target));
            } else {
                assertEquals(1, r.code(), r.err());
                assertEquals("old", Files.readString(target));
            }
        } finally {
            LocalFiles.beforeRename = t -> {};
        }
    }

    /**
     * A replaced file keeps its group where a setgid directory would give a new file another (and,
     * replaced by root, its owner), as cp -p keeps them: the directory's group never gains the file.
     */
    @Test
    void aReplacedFileKeepsItsGroupAndOwnerInASetgidDirectory() throws Exception {
        Assumptions.assumeTrue(root(local), "files of other users take root to make");
        served("grouped.bin", 3000, 17);
        Path dir = Files.createDirectory(local.resolve("group"));
        Files.setAttribute(dir, "unix:gid", 4243);
        Files.setAttribute(dir, "unix:mode", 02775);
        Path target = dir.resolve("secret.bin");
        Files.writeString(target, "old");
        Files.setAttribute(target, "unix:uid", 4242);
        Files.setAttribute(target, "unix:gid", 4244);
        Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rw-r-----"));
        for (String[] args : new String[][] {
            {"recv", "127.0.0.1", "grouped.bin", target.toString()},
            {"encrypt", "/etc/hostname", "-o", target.toString()},
        }) {
            ToolRun r = run(args);
            assertEquals(0, r.code(), r.err());
            assertEquals(4242, Files.getAttribute(target, "unix:uid"), String.join(" ", args));
            assertEquals(4244, Files.getAttribute(target, "unix:gid"), String.join(" ", args));
            assertEquals(PosixFilePermissions.fromString("rw-r-----"), Files.getPosixFilePermissions(target));
            assertEquals(1, listed(dir), "no temporary directory left");
        }
    }

    /**
     * A tree of root's (a build, 0755) directly in a sticky directory of root's, as /tmp/build is:
     * nobody else may rename or remove it there, so a uid without a passwd entry runs its
     * launcher, and kqtool loads the library beside it (the tree's kqtools.jar carries none).
     */
    @Test
    void anotherUserRunsATreeOfRootsInAStickyDirectory() throws Exception {
        Assumptions.assumeTrue(root(local), "running as another uid takes root");
        Path sticky = Files.createTempDirectory(Path.of(System.getProperty("java.io.tmpdir")), "kqtool-sticky-");
        try {
            Files.setAttribute(sticky, "unix:mode", 01777);
            Path tree = Files.createDirectory(sticky.resolve("build"));
            Files.setAttribute(tree, "unix:mode", 0755);
            Path launcher = Files.copy(Path.of(System.getProperty("kq.build.dir"), "kqtool"), tree.resolve("kqtool"));
            Files.setAttribute(launcher, "unix:mode", 0755);
            java.util.List<Path> files = new java.util.ArrayList<>(java.util.List.of(ToolProcess.library()));
            for (String jar : ToolProcess.classPath()) files.add(Path.of(jar));
            for (Path f : files) Files.setAttribute(Files.copy(f, tree.resolve(f.getFileName())), "unix:mode", 0644);
            for (String[] args : new String[][] {{"--version"}, {"hash", "hello"}}) {
                java.util.List<String> command = new java.util.ArrayList<>(java.util.List.of("setpriv", "--reuid=4242",
                        "--regid=4242", "--clear-groups", "env", "HOME=", "XDG_CACHE_HOME=",
                        "KQ_JAVA=" + Path.of(System.getProperty("java.home"), "bin", "java"), launcher.toString()));
                command.addAll(java.util.List.of(args));
                ToolRun r = ToolProcess.finished(new ProcessBuilder(command).directory(new java.io.File("/")).redirectErrorStream(true)
                        .start());
                assertEquals(0, r.code(), r.err());
                if (args[0].equals("--version")) {
                    assertTrue(r.err().startsWith("kqtool "), r.err());
                } else {
                    ToolRun here = run(args);
                    assertEquals(here.out() + new String(here.stdout(), java.nio.charset.StandardCharsets.UTF_8), r.err());
                }
            }
        } finally {
            try (var all = Files.walk(sticky)) {
                for (Path p : (Iterable<Path>) all.sorted(java.util.Comparator.reverseOrder())::iterator) Files.delete(p);
            }
        }
    }

    /**
     * A uid without a passwd entry (an arbitrary container uid): kqtool takes the user's id from the
     * system, so the user's own link is followed, and kqtool runs.
     */
    @Test
    void aUserWithoutAPasswdEntryWritesThroughTheirOwnLink() throws Exception {
        Assumptions.assumeTrue(root(local), "running as another uid takes root");
        Files.setPosixFilePermissions(local, PosixFilePermissions.fromString("rwx--x--x"));
        Path home = Files.createDirectory(local.resolve("u4242"));
        Path file = home.resolve("file.kqc");
        Path link = home.resolve("out.kqc");
        Files.writeString(file, "old");
        Files.createSymbolicLink(link, file);
        for (Path p : new Path[] {home, file, link}) Files.setAttribute(p, "unix:uid", 4242, LinkOption.NOFOLLOW_LINKS);
        Path copies = ToolProcess.copiesFor(4242);
        ToolRun r;
        try {
            r = ToolProcess.finished(ToolProcess.start(java.util.List.of("setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"),
                    copies, "true", "encrypt", "/etc/hostname", "-o", link.toString()));
        } finally {
            ToolProcess.removeCopies(copies);
        }
        assertEquals(0, r.code(), r.err());
        assertTrue(Files.isSymbolicLink(link));
        assertArrayEquals(run("encrypt", "/etc/hostname").stdout(), Files.readAllBytes(file));
    }

    /**
     * A user who may not read the build tree's library key (a tree that root built): simulate stops
     * naming the file and the option that gives a key.
     */
    @Test
    void simulateWithABuildKeyTheUserMayNotReadSaysToPassKeyFile() throws Exception {
        boolean root = root(local);
        Files.setPosixFilePermissions(local, PosixFilePermissions.fromString("rwx--x--x"));
        Path tree = Files.createDirectory(local.resolve("tree"));
        Path key = tree.resolve("library.key");
        Files.copy(de.norbix.kqcommon.tools.NativeLibrary.buildDir().resolve("library.key"), key);
        Files.setPosixFilePermissions(key, root ? OWNER_ONLY : PosixFilePermissions.fromString("---------"));
        java.util.List<String> runner = new java.util.ArrayList<>(java.util.List.of("timeout", "30"));
        if (root) runner.addAll(java.util.List.of("setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"));
        runner.addAll(java.util.List.of("env", "JDK_JAVA_OPTIONS=-Dkq.build.dir=" + tree));
        Path copies = root ? ToolProcess.copiesFor(4242) : null;
        ToolRun r;
        try {
            r = ToolProcess.finished(ToolProcess.start(runner, copies, "true", "simulate", local.resolve("ctl").toString(),
                    "--address", "127.0.0.3"));
        } finally {
            if (copies != null) ToolProcess.removeCopies(copies);
        }
        assertEquals(1, r.code(), r.err());
        assertTrue(r.err().contains("kqtool: permission denied: " + key
                + " (the build tree's library key): pass the key with --key-file FILE\n"), r.err());
    }

    /** A target that is a link is followed only when the link is the user's (or root's): the kernel's protected-symlinks rule. */
    @Test
    void aTargetLinkIsFollowedOnlyWhenItIsTheUsersOwn() throws Exception {
        sim.largeBlocks(false);
        byte[] data = randomBytes(900, 14);
        Files.write(controllerDir.resolve("linked.bin"), data);
        Path file = local.resolve("file.bin");
        Path link = local.resolve("report.bin");
        Files.writeString(file, "old");
        Files.createSymbolicLink(link, file);
        ToolRun own = run("recv", "127.0.0.1", "linked.bin", link.toString());
        assertEquals(0, own.code(), own.err());
        assertArrayEquals(data, Files.readAllBytes(file));
        assertTrue(Files.isSymbolicLink(link), "the link stays; the file it leads to is replaced");

        Assumptions.assumeTrue(root(local), "a link of another user takes root to make");
        Files.writeString(file, "old");
        // lchown: the link itself becomes another user's.
        Files.getFileAttributeView(link, java.nio.file.attribute.FileOwnerAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                .setOwner(link.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody"));
        for (String[] args : new String[][] {
            {"recv", "127.0.0.1", "linked.bin", link.toString()},
            {"encrypt", "/etc/hostname", "-o", link.toString()},
        }) {
            ToolRun r = run(args);
            assertEquals(1, r.code(), r.err());
            assertTrue(r.firstError().startsWith("kqtool: cannot write " + link + ": " + link
                    + " is a symbolic link of another user"), r.err());
            assertEquals("old", Files.readString(file));
            assertEquals(2, listed(local), "no temporary file left");
        }
    }

    /** As cp refuses it: checked before any attempt (nothing listens at 127.0.0.3, which would be another failure). */
    @Test
    void aTargetTheUserMayNotWriteIsRefusedBeforeAnythingIsSent() throws Exception {
        Path dir = local.resolve("ro");
        Files.createDirectories(dir);
        Path target = dir.resolve("config.bin");
        Files.writeString(target, "old");
        Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("r--r--r--"));
        String[] args = {"recv", "127.0.0.3", "a.bin", target.toString()};
        ToolRun r;
        if (root(local)) {
            // Root may write anything: the user here is nobody, owning the directory and the file.
            var nobody = local.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
            Files.setPosixFilePermissions(local, PosixFilePermissions.fromString("rwx--x--x"));
            Files.setOwner(dir, nobody);
            Files.setOwner(target, nobody);
            r = ToolProcess.finished(ToolProcess.start(java.util.List.of("setpriv", "--reuid=nobody", "--regid=nogroup",
                    "--clear-groups"), null, "true", args));
        } else {
            r = run(args);
        }
        assertEquals(1, r.code(), r.err());
        assertEquals("kqtool: cannot write " + target + ": permission denied", r.firstError());
        assertEquals("old", Files.readString(target));
        assertEquals(1, listed(dir), "no temporary file left");
    }

    /** Replacing a device or pipe by a plain file would break it (as root even /dev/null): refused, left as it is. */
    @Test
    void aTargetThatIsNoRegularFileIsRefused() throws Exception {
        Path fifo = local.resolve("pipe");
        Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).start();
        assertEquals(0, mkfifo.waitFor());
        for (String[] args : new String[][] {
            {"recv", "127.0.0.3", "a.bin", fifo.toString()},
            {"encrypt", "/etc/hostname", "-o", fifo.toString()},
        }) {
            ToolRun r = run(args);
            assertEquals(1, r.code(), r.err());
            assertEquals("kqtool: cannot write " + fifo + ": not a regular file (- writes to standard output)",
                    r.firstError());
            assertTrue(Files.readAttributes(fifo, java.nio.file.attribute.BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS).isOther(), "still the pipe");
        }
    }

    /** System.out would swallow the failure: the data is not there, so the exit code is 1. */
    @ParameterizedTest
    @CsvSource({"recv --udp 127.0.0.1 full.bin -", "encrypt /etc/hostname", "hex --file /etc/hostname"})
    void aStandardOutputThatCannotBeWrittenIsAFailure(String command) throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("full.bin"), randomBytes(3000, 15));
        ToolRun r = ToolProcess.finished(ToolProcess.start("exec >/dev/full", command.split(" ")));
        assertEquals(1, r.code(), r.err());
        assertTrue(r.firstError().startsWith("kqtool: cannot write standard output"), r.err());
    }

    /**
     * Standard output's reader gone (kqtool ... | head -1): kqtool ends quietly with 141, as the shell
     * reports a process SIGPIPE ended, after the work (the status read every copy).
     */
    @ParameterizedTest
    @CsvSource({"recv --udp 127.0.0.1 piped-out.bin -", "hex --file HOSTS", "status --udp HOSTS piped-out.bin /etc/hostname"})
    void aClosedPipeOnStandardOutputEndsQuietly(String command) throws Exception {
        Files.write(controllerDir.resolve("piped-out.bin"), randomBytes(200_000, 18));
        Path hosts = local.resolve("hosts");
        Files.writeString(hosts, "127.0.0.1\n");
        Path errors = local.resolve("errors");
        Process p = ToolProcess.start("exec 2>" + errors, command.replace("HOSTS", hosts.toString()).split(" "));
        // No reader left: the VM starts long after this, so its first write meets the closed pipe.
        p.getInputStream().close();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS));
        assertEquals(141, p.exitValue(), Files.readString(errors));
        assertEquals("", Files.readString(errors));
    }

    /** With descriptor 0 closed the VM puts a file of its own there; it must not be taken for the user's input. */
    @ParameterizedTest
    @CsvSource({"send 127.0.0.1 closed.bin -", "key create --password-stdin", "key check -"})
    void aClosedStandardInputIsAUsageMistake(String command) throws Exception {
        ToolRun r = ToolProcess.finished(ToolProcess.start("exec <&-", command.split(" ")));
        assertEquals(2, r.code(), r.err());
        assertEquals("kqtool: standard input is closed", r.firstError());
        assertEquals(1, r.err().lines().count(), r.err());
        assertFalse(Files.exists(controllerDir.resolve("closed.bin")));
    }

    @Test
    void hostNamesAreResolvedAndTheAddressShown() throws Exception {
        sim.largeBlocks(false);
        Files.write(controllerDir.resolve("named.bin"), randomBytes(1500, 6));
        ToolRun v4 = run("recv", "--udp", "localhost", "named.bin", local.resolve("n4").toString());
        assertEquals(0, v4.code(), v4.err());
        assertTrue(v4.out().startsWith("received named.bin from localhost (127.0.0.1, TFTP/UDP): 1500 bytes in "), v4.out());
        boolean v6Name = java.util.Arrays.stream(java.net.InetAddress.getAllByName("localhost"))
                .anyMatch(a -> a instanceof java.net.Inet6Address);
        if (v6Name) {
            ToolRun v6 = run("recv", "--ipv6", "localhost", "named.bin", local.resolve("n6").toString());
            assertEquals(0, v6.code(), v6.err());
            assertTrue(v6.out().startsWith("received named.bin from localhost (::1)"), v6.out());
        }
        ToolRun unknown = run("recv", "no-such-host.invalid", "named.bin", local.resolve("n0").toString());
        assertEquals(1, unknown.code());
        assertEquals("kqtool: cannot resolve host name no-such-host.invalid", unknown.firstError());
    }

    @Test
    void theCheckValueIsTheKeysEncryptionOfZeroAndMatchesTheSimulatedController() throws Exception {
        byte[] key = SimulatedController.parseKey(Files.readString(NativeLibrary.buildDir().resolve("library.key")));
        javax.crypto.Cipher aes = javax.crypto.Cipher.getInstance("AES/ECB/NoPadding");
        aes.init(javax.crypto.Cipher.ENCRYPT_MODE, new javax.crypto.spec.SecretKeySpec(key, "AES"));
        byte[] zero = aes.doFinal(new byte[16]);
        String expected = String.format("%02X%02X%02X", zero[0], zero[1], zero[2]);
        ToolRun r = run("key", "check-value");
        assertEquals(0, r.code(), r.err());
        assertEquals(expected + "\n", r.out());
        assertEquals(expected, SimulatedController.checkValue(sim.key()));
    }

    private static String[] concat(String[] a, String[] b) {
        String[] r = java.util.Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, r, a.length, b.length);
        return r;
    }
}
