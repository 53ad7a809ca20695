package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * backup's repository, the git it runs and the files a fleet run writes, against what another
 * local user can plant: a repository they may write or made, a git in the working directory, the
 * user's own GIT_* variables, a git that talks on standard error or never ends, a linked state file,
 * their file at an output's name. The other users are uids without passwd entries.
 */
class KqToolBackupTrustTest {
    static final String NAME = "cfg.bin";
    static final int OTHER = 4242;

    @TempDir static Path controllers;
    @TempDir Path local;
    static SimulatedController sim;
    static final List<InetAddress> addresses = new ArrayList<>();

    @BeforeAll
    static void startControllers() throws Exception {
        NativeLibrary.load();
        for (int i = 1; i <= 2; i++) addresses.add(InetAddress.getByName(host(i)));
        sim = SimulatedController.builder().directory(controllers).addresses(addresses)
                .idleTimeout(Duration.ofSeconds(20)).transcripts(false).start();
    }

    @AfterAll
    static void stopControllers() {
        if (sim != null) sim.close();
    }

    @BeforeEach
    void serve() throws Exception {
        for (int i = 1; i <= 2; i++) Files.writeString(sim.directory(addresses.get(i - 1)).resolve(NAME), "config " + i + "\n");
    }

    static String host(int i) {
        return "127.0.3." + i;
    }

    Path hosts(Path dir) throws Exception {
        return Files.writeString(dir.resolve("hosts.txt"), host(1) + "\n" + host(2) + "\n");
    }

    static ToolRun backup(Path hosts, Path repo, String... options) {
        List<String> args = new ArrayList<>(List.of("backup"));
        args.addAll(List.of(options));
        args.addAll(List.of(hosts.toString(), NAME, repo.toString()));
        return ToolRun.of(args.toArray(String[]::new));
    }

    static boolean root(Path p) throws Exception {
        return Integer.valueOf(0).equals(Files.getAttribute(p, "unix:uid"));
    }

    /** An executable shell script. */
    static Path script(Path p, String body) throws Exception {
        Files.writeString(p, "#!/bin/sh\n" + body + "\n");
        Files.setPosixFilePermissions(p, PosixFilePermissions.fromString("rwxr-xr-x"));
        return p;
    }

    /** Every name under {@code dir} with its mode: what a refused run must leave as it was. */
    static List<String> tree(Path dir) throws Exception {
        if (!Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) return List.of();
        try (Stream<Path> all = Files.walk(dir)) {
            List<String> names = new ArrayList<>();
            for (Path p : (Iterable<Path>) all.sorted()::iterator) {
                names.add(dir.relativize(p) + " " + Files.getAttribute(p, "unix:mode", LinkOption.NOFOLLOW_LINKS));
            }
            return names;
        }
    }

    /**
     * Whether process {@code pid} ends (or is ended, a zombie) within 3 s. It is not this VM's
     * child, so no event tells its end (ProcessHandle.onExit looks at it the same way, and takes a
     * zombie for alive): its /proc entry is looked at every 100 ms.
     */
    static boolean ended(long pid) throws Exception {
        Path stat = Path.of("/proc/" + pid + "/stat");
        for (int i = 0; i < 30; i++) {
            try {
                String s = Files.readString(stat);
                if (s.substring(s.lastIndexOf(')') + 2).startsWith("Z")) return true;
            } catch (java.io.IOException e) {
                return true;
            }
            Thread.sleep(100);
        }
        return false;
    }

    /** What another user leaves for the victim, and the line the refusal gives. */
    record Planted(String what, Path repo, String refusal) {}

    interface Plant {
        Planted in(Path base) throws Exception;
    }

    /**
     * Each is refused with one line naming the path and why, before anything is sent (both
     * controllers answer, so a run that went on would write their copies) and with nothing written in
     * REPO; the program a group member set as the file-system monitor never runs.
     */
    @Test
    void backupRefusesARepositoryThatIsNotTheUsersAlone() throws Exception {
        Assumptions.assumeTrue(root(local), "files of other users take root to make");
        Path marker = local.resolve("marker");
        Path monitor = script(local.resolve("monitor.sh"), "touch " + marker);
        Plant[] plants = {
            base -> {
                // umask 002 in a team directory: git init left the configuration group-writable.
                Path repo = base.resolve("repo");
                KqToolBackupTest.git(base, "init", "-q", repo.toString());
                KqToolBackupTest.git(repo, "config", "core.fsmonitor", monitor.toString());
                Files.setAttribute(repo.resolve(".git/config"), "unix:mode", 0100664);
                return new Planted("a group-writable .git/config", repo, repo.resolve(".git/config")
                        + " may be written by others (mode 0664)");
            },
            base -> {
                Path sticky = Files.createDirectory(base.resolve("tmp"));
                Files.setAttribute(sticky, "unix:mode", 041777);
                Path repo = Files.createDirectory(sticky.resolve("repo"));
                Files.setAttribute(repo, "unix:mode", 040777);
                Files.setAttribute(repo, "unix:uid", OTHER);
                return new Planted("another uid's empty 0777 directory", repo, repo + " belongs to another user (uid "
                        + OTHER + ")");
            },
            base -> {
                Path repo = Files.createDirectory(base.resolve("repo"));
                Files.setAttribute(repo, "unix:mode", 040775);
                return new Planted("a group-writable REPO", repo, repo + " may be written by others (mode 0775)");
            },
            base -> {
                Path team = Files.createDirectory(base.resolve("team"));
                Files.setAttribute(team, "unix:mode", 042775);
                return new Planted("a new REPO in a setgid team directory", team.resolve("repo"), team
                        + " may be written by others (mode 2775)");
            },
            base -> {
                Path theirs = Files.createDirectory(base.resolve("theirs"));
                Files.setAttribute(theirs, "unix:uid", OTHER);
                return new Planted("a directory of another uid above", theirs.resolve("repo"), theirs
                        + " belongs to another user (uid " + OTHER + ")");
            },
            base -> {
                Path repo = base.resolve("repo");
                KqToolBackupTest.git(base, "init", "-q", repo.toString());
                Files.setAttribute(repo.resolve(".git"), "unix:uid", OTHER);
                return new Planted("another uid's .git", repo, repo.resolve(".git") + " belongs to another user (uid "
                        + OTHER + ")");
            },
            base -> {
                Path repo = Files.createDirectory(base.resolve("repo"));
                Path elsewhere = base.resolve("elsewhere");
                KqToolBackupTest.git(base, "init", "-q", elsewhere.toString());
                Files.createSymbolicLink(repo.resolve(".git"), elsewhere.resolve(".git"));
                return new Planted("a .git that is a link", repo, repo.resolve(".git") + " is a symbolic link, not followed");
            },
        };
        for (int i = 0; i < plants.length; i++) {
            Path base = Files.createDirectory(local.resolve("case" + i));
            Planted p = plants[i].in(base);
            List<String> before = tree(p.repo());
            ToolRun r = backup(hosts(local), p.repo());
            assertEquals(1, r.code(), p.what() + ": " + r.out() + r.err());
            assertEquals("kqtool: cannot back up into " + p.repo() + ": " + p.refusal(), r.firstError(), p.what());
            assertEquals(1, r.err().lines().count(), p.what() + ": " + r.err());
            assertEquals("", r.out(), p.what() + ": nothing sent");
            assertEquals(before, tree(p.repo()), p.what() + ": nothing written in REPO");
            assertFalse(Files.exists(marker), p.what() + ": the monitor ran");
        }
    }

    /**
     * A uid without a passwd entry, umask 002, backs up into a new REPO in a tree of root's directly
     * in a sticky directory: the repository is made private (directories 0700, files 0600).
     */
    @Test
    void aNewRepositoryIsPrivateWhateverTheUmask() throws Exception {
        Assumptions.assumeTrue(root(local), "running as another uid takes root");
        Files.setPosixFilePermissions(local, PosixFilePermissions.fromString("rwx--x--x"));
        Path sticky = Files.createDirectory(local.resolve("tmp"));
        Files.setAttribute(sticky, "unix:mode", 041777);
        Path build = Files.createDirectory(sticky.resolve("build"));
        Path home = Files.createDirectory(build.resolve("u" + OTHER));
        Path hosts = hosts(home);
        for (Path p : new Path[] {home, hosts}) Files.setAttribute(p, "unix:uid", OTHER);
        Path repo = home.resolve("history");
        Path copies = ToolProcess.copiesFor(OTHER);
        ToolRun r;
        try {
            r = ToolProcess.finished(ToolProcess.start(List.of("setpriv", "--reuid=" + OTHER, "--regid=" + OTHER,
                    "--clear-groups"), copies, "umask 002 && export HOME=" + home, "backup", hosts.toString(), NAME,
                    repo.toString()));
        } finally {
            ToolProcess.removeCopies(copies);
        }
        assertEquals(0, r.code(), r.err());
        // Read as root: git asks to be told that the other uid's repository is safe.
        assertEquals("1", KqToolBackupTest.git(repo, "-c", "safe.directory=*", "rev-list", "--count", "HEAD").strip());
        assertEquals(040700, Files.getAttribute(repo, "unix:mode"));
        List<String> shared = new ArrayList<>();
        try (Stream<Path> all = Files.walk(repo.resolve(".git"))) {
            for (Path p : (Iterable<Path>) all::iterator) {
                if (((Integer) Files.getAttribute(p, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 077) != 0) shared.add(p.toString());
            }
        }
        assertEquals(List.of(), shared, "nothing in .git that group or others may read or write");
    }

    /**
     * The user's own repository's configuration names a file-system monitor, hooks (post-commit runs
     * despite --no-verify) and a signing program: kqtool runs none of them.
     */
    @Test
    void noProgramOfTheRepositorysConfigurationRuns() throws Exception {
        Path repo = local.resolve("repo");
        KqToolBackupTest.git(local, "init", "-q", repo.toString());
        Path marker = local.resolve("ran");
        Path program = script(local.resolve("program.sh"), "echo \"$0 $*\" >> " + marker + "; exit 1");
        for (String[] setting : new String[][] {{"core.fsmonitor", program.toString()}, {"commit.gpgSign", "true"},
                {"gpg.program", program.toString()}, {"core.pager", program.toString()}, {"core.editor", program.toString()}}) {
            KqToolBackupTest.git(repo, "config", setting[0], setting[1]);
        }
        for (String hook : new String[] {"pre-commit", "post-commit", "reference-transaction", "post-index-change"}) {
            script(repo.resolve(".git/hooks").resolve(hook), "echo \"$0 $*\" >> " + marker);
        }
        ToolRun r = backup(hosts(local), repo);
        assertEquals(0, r.code(), r.out() + r.err());
        assertFalse(Files.exists(marker), Files.exists(marker) ? "ran: " + Files.readString(marker) : "");
        assertEquals(1, KqToolBackupTest.commits(repo));
        assertFalse(KqToolBackupTest.git(repo, "cat-file", "-p", "HEAD").contains("gpgsig"), "not signed");
    }

    /**
     * git is found on PATH's absolute entries only: with an empty entry (the working directory)
     * first, a git planted there never runs; with no absolute entry holding git, the failure says so.
     */
    @Test
    void gitIsFoundOnAbsolutePathEntriesOnly() throws Exception {
        Path work = Files.createDirectory(local.resolve("work"));
        Path marker = local.resolve("planted-ran");
        script(work.resolve("git"), "touch " + marker + "; exit 1");
        Path hosts = hosts(local);
        String[][] cases = {{":/usr/bin:/bin", "0"}, {".:bin", "1"}};
        for (String[] c : cases) {
            Path repo = local.resolve("repo" + c[1]);
            ToolRun r = ToolProcess.finished(ToolProcess.start("cd " + work + " && export PATH=" + c[0], "backup",
                    hosts.toString(), NAME, repo.toString()));
            assertFalse(Files.exists(marker), "PATH=" + c[0] + ": the planted git ran: " + r.err());
            assertEquals(Integer.parseInt(c[1]), r.code(), "PATH=" + c[0] + ": " + r.err());
            if (c[1].equals("0")) {
                assertEquals(1, KqToolBackupTest.commits(repo));
            } else {
                assertEquals("kqtool: backup needs the git command: no git on an absolute entry of PATH", r.firstError());
            }
        }
    }

    /** The user's GIT_DIR and GIT_WORK_TREE (another repository) change nothing: the run goes into REPO, the other stays. */
    @Test
    void anExportedGitDirChangesNothing() throws Exception {
        Path other = local.resolve("other");
        KqToolBackupTest.git(local, "init", "-q", other.toString());
        Path repo = local.resolve("repo");
        ToolRun r = ToolProcess.finished(ToolProcess.start("export GIT_DIR=" + other.resolve(".git") + " GIT_WORK_TREE="
                + other + " GIT_INDEX_FILE=" + other.resolve("index"), "backup", hosts(local).toString(), NAME,
                repo.toString()));
        assertEquals(0, r.code(), r.err());
        assertEquals(1, KqToolBackupTest.commits(repo));
        assertEquals(3, KqToolBackupTest.touched(repo).size(), "both copies and the state file");
        assertEquals(List.of(".git"), Files.list(other).map(p -> p.getFileName().toString()).toList());
        assertFalse(Files.exists(other.resolve(".git/index")), "nothing staged in the other repository");
    }

    /**
     * A git that talks on standard error: not part of its output (the commit id in the summary is
     * git's), and shown escaped where it fails. A git that never ends, or one whose child holds its
     * output open: the run fails at the bound (2 s here), well before the program would end.
     */
    @Test
    void gitsStandardErrorIsApartAndEveryCallIsBounded() throws Exception {
        Path bin = Files.createDirectory(local.resolve("bin"));
        Path hosts = hosts(local);
        Path pid = local.resolve("child.pid");
        String[][] cases = {
            {"echo 'warning: planted' >&2; exec /usr/bin/git \"$@\"", "0", null},
            {"printf 'fatal: \\033]0;owned\\007 refused\\n' >&2; exit 3", "1",
                "kqtool: git init -q --shared=0600 failed (exit 3): fatal: \\x1b]0;owned\\x07 refused"},
            {"exec sleep 30", "1", "kqtool: git did not finish within 2 s"},
            {"sleep 30 & echo $! > " + pid + "; wait", "1", "kqtool: git did not finish within 2 s"},
        };
        for (String[] c : cases) {
            script(bin.resolve("git"), c[0]);
            Path repo = local.resolve("repo" + Math.abs(c[0].hashCode()));
            long start = System.nanoTime();
            ToolRun r;
            boolean childLeft = false;
            try {
                r = ToolProcess.finished(ToolProcess.start("export PATH=" + bin + ":/usr/bin:/bin"
                        + " JAVA_TOOL_OPTIONS=-Dkqtool.git.seconds=2", "backup", hosts.toString(), NAME, repo.toString()), 25);
            } finally {
                if (Files.exists(pid)) {
                    long child = Long.parseLong(Files.readString(pid).strip());
                    childLeft = !ended(child);
                    if (childLeft) ProcessHandle.of(child).ifPresent(ProcessHandle::destroy);
                    Files.delete(pid);
                }
            }
            assertFalse(childLeft, c[0] + ": what git started is ended with it");
            List<String> lines = r.err().lines().filter(l -> !l.startsWith("Picked up JAVA_TOOL_OPTIONS")).toList();
            assertEquals(Integer.parseInt(c[1]), r.code(), c[0] + ": " + r.err());
            assertFalse(r.err().contains("planted"), c[0] + ": " + r.err());
            if (c[2] == null) {
                String id = KqToolBackupTest.git(repo, "rev-parse", "--short=7", "HEAD").strip();
                assertTrue(lines.get(lines.size() - 1).contains("; commit " + id + " (3 files)"), r.err());
            } else {
                assertEquals(c[2], lines.get(0), c[0]);
                assertEquals(1, lines.size(), c[0] + ": " + r.err());
                assertTrue(System.nanoTime() - start < 20_000_000_000L, c[0] + ": not bounded");
            }
        }
    }

    /**
     * controllers.json is read only as a plain file of the user's, never through a link, and
     * refused above 64 MiB before it is read; before anything is sent (the copies stay the old ones).
     */
    @Test
    void theStateFileIsAPlainFileOfTheUsersOwn() throws Exception {
        Path repo = local.resolve("repo");
        Path hosts = hosts(local);
        ToolRun first = backup(hosts, repo);
        assertEquals(0, first.code(), first.err());
        Path state = repo.resolve("controllers.json");
        Path copy = repo.resolve(PullCommand.localName(host(1), NAME));
        Path saved = Files.copy(state, local.resolve("saved.json"));
        Files.writeString(sim.directory(addresses.get(0)).resolve(NAME), "changed\n");
        List<String[]> cases = new ArrayList<>(List.of(new String[] {"link", "it is a symbolic link, not followed"},
                new String[] {"large", "larger than 64 MiB (not written by kqtool backup?)"}));
        if (root(local)) cases.add(new String[] {"theirs", "it belongs to another user (uid " + OTHER + ")"});
        for (String[] c : cases) {
            Files.delete(state);
            switch (c[0]) {
                case "link" -> Files.createSymbolicLink(state, saved);
                case "large" -> {
                    try (var f = java.nio.channels.FileChannel.open(state, java.nio.file.StandardOpenOption.CREATE_NEW,
                            java.nio.file.StandardOpenOption.WRITE)) {
                        f.write(java.nio.ByteBuffer.wrap(new byte[] {'{'}), (64L << 20));
                    }
                }
                default -> {
                    Files.copy(saved, state);
                    Files.setAttribute(state, "unix:uid", OTHER);
                }
            }
            ToolRun r = backup(hosts, repo);
            assertEquals(1, r.code(), c[0] + ": " + r.err());
            assertEquals("kqtool: cannot read " + state + ": " + c[1], r.firstError(), c[0]);
            assertEquals("config 1\n", Files.readString(copy), c[0] + ": nothing sent");
        }
    }

    /**
     * Another uid's file at the --failed-hosts or --report name in a sticky directory: refused
     * before anything is sent (no copy arrives), their file left as it is, not removed after a run
     * where every controller succeeded. The user is a uid without a passwd entry too.
     */
    @Test
    void anotherUsersFileAtAnOutputsNameIsRefusedBeforeAnyTransfer() throws Exception {
        Assumptions.assumeTrue(root(local), "files of other users take root to make");
        Files.setPosixFilePermissions(local, PosixFilePermissions.fromString("rwx--x--x"));
        int me = OTHER + 1;
        Path sticky = Files.createDirectory(local.resolve("shared"));
        Files.setAttribute(sticky, "unix:mode", 041777);
        Path home = Files.createDirectory(local.resolve("u" + me));
        Path hosts = hosts(home);
        for (Path p : new Path[] {home, hosts}) Files.setAttribute(p, "unix:uid", me);
        Path copies = ToolProcess.copiesFor(me);
        try {
            for (String option : new String[] {"--failed-hosts", "--report"}) {
                // Theirs to replace or remove, were it not in a sticky directory: everyone may write it.
                Path theirs = Files.writeString(sticky.resolve(option.substring(2) + ".txt"), "theirs\n");
                Files.setAttribute(theirs, "unix:mode", 0100666);
                Files.setAttribute(theirs, "unix:uid", OTHER);
                Path dir = home.resolve("copies");
                ToolRun r = ToolProcess.finished(ToolProcess.start(List.of("setpriv", "--reuid=" + me, "--regid=" + me,
                        "--clear-groups"), copies, "true", "pull", option, theirs.toString(), hosts.toString(), NAME,
                        dir.toString()));
                assertEquals(1, r.code(), option + ": " + r.err());
                assertEquals("kqtool: cannot write " + theirs + ": " + theirs + " is a file of another user (uid " + OTHER
                        + "), not replaced", r.firstError(), option);
                assertEquals("theirs\n", Files.readString(theirs));
                assertEquals(List.of(), tree(dir).stream().filter(n -> n.contains(NAME)).toList(), option + ": nothing sent");
            }
        } finally {
            ToolProcess.removeCopies(copies);
        }
        // The user's own file there is replaced as before.
        Path own = Files.writeString(sticky.resolve("own.txt"), "old\n");
        ToolRun r = ToolRun.of("pull", "--failed-hosts", own.toString(), hosts.toString(), NAME,
                local.resolve("mine").toString());
        assertEquals(0, r.code(), r.err());
        assertFalse(Files.exists(own), "none failed: the list is removed");
        assertArrayEquals("config 2\n".getBytes(), Files.readAllBytes(local.resolve("mine")
                .resolve(PullCommand.localName(host(2), NAME))));
    }
}
