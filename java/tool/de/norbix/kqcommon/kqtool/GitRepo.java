package de.norbix.kqcommon.kqtool;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * A git repository worked through the git command, held locked (by the system's file lock, which
 * a killed kqtool does not leave behind) from {@link #open} to {@link #close}.
 *
 * <p>The repository is the user's own: REPO, its {@code .git} and {@code .git/config} belong to the
 * user and only they may write them, and so may only the user or root change the directories above
 * it ({@link LocalFiles#ownDirectory}); a new one is made private (directories 0700, files 0600 whatever
 * the umask). Whoever may write a repository's configuration runs programs as the one who runs git in
 * it. git itself runs hermetically: the program on an absolute PATH entry, none of the user's
 * GIT_* variables but their identity, and no hook, file-system monitor, pager, editor or signing,
 * each call bounded in time.
 */
final class GitRepo implements AutoCloseable {
    /** The longest one git command may take: 300 s, or the kqtool.git.seconds property (tests). */
    static final long GIT_SECONDS = Long.getLong("kqtool.git.seconds", 300);
    /** The most of git's standard error kept for a failure's message. */
    private static final int ERROR_BYTES = 4096;
    /** The identity a user may give git in the environment: the only GIT_* variables passed on. */
    private static final Set<String> IDENTITY = Set.of("GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
            "GIT_COMMITTER_EMAIL");
    private static final boolean WINDOWS = System.getProperty("os.name", "").startsWith("Windows");

    final Path dir;
    private final FileChannel lockFile;
    private final FileLock lock;

    private GitRepo(Path dir, FileChannel lockFile, FileLock lock) {
        this.dir = dir;
        this.lockFile = lockFile;
        this.lock = lock;
    }

    /**
     * The repository in {@code repo}, made where the directory is new or empty; refused while another
     * run holds it, and refused (before anything is written there) where it or a directory above it is
     * not the user's alone.
     */
    static GitRepo open(Path repo) throws Exception {
        program(); // nothing made where there is no git to run
        Path dir = LocalFiles.ownDirectory(repo, "cannot back up into " + repo);
        Path git = dir.resolve(".git");
        if (!Files.exists(git, LinkOption.NOFOLLOW_LINKS)) {
            boolean empty;
            try (Stream<Path> s = Files.list(dir)) {
                empty = s.findAny().isEmpty();
            }
            if (!empty) throw new ToolFailure("not a git repository: " + repo + " (backup makes one only in a new or empty"
                    + " directory)");
            // Shared with nobody: later objects, refs and the index are 0600 too, whatever the umask.
            git(dir, null, null, "init", "-q", "--shared=0600");
        }
        for (Path p : new Path[] {git, git.resolve("config")}) {
            String why = LocalFiles.notOwn(p, p == git);
            if (why != null) throw new ToolFailure("cannot back up into " + repo + ": " + p + " " + why);
        }
        Path lockPath = git.resolve("kqtool-backup.lock");
        Set<java.nio.file.OpenOption> options = Set.of(StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS);
        FileChannel channel = git.getFileSystem().supportedFileAttributeViews().contains("posix")
                ? FileChannel.open(lockPath, options, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString(
                        "rw-------")))
                : FileChannel.open(lockPath, options);
        FileLock lock;
        try {
            lock = channel.tryLock();
        } catch (OverlappingFileLockException e) {
            lock = null; // held in this VM already
        } catch (IOException | RuntimeException e) {
            channel.close();
            throw e;
        }
        if (lock == null) {
            channel.close();
            throw new ToolFailure(dir + " is in use by another kqtool backup (it holds " + lockPath + ")");
        }
        return new GitRepo(dir, channel, lock);
    }

    /** git's output of {@code args} in this repository. */
    String git(String... args) throws Exception {
        return run(dir, args);
    }

    /**
     * git's output of {@code args} in {@code dir}, run as every call of kqtool's is (hermetic,
     * bounded, unlocked): for what looks at a repository from outside a run, as the tests do.
     */
    static String run(Path dir, String... args) throws Exception {
        return git(dir, null, null, args);
    }

    /** Stages everything and returns git's --name-status lines of what differs from the last commit. */
    List<String> stageAll() throws Exception {
        git("add", "-A", ".");
        List<String> lines = new ArrayList<>();
        for (String l : git("diff", "--cached", "--name-status", "--no-renames", "--no-ext-diff").split("\n")) {
            if (!l.isBlank()) lines.add(l.strip());
        }
        return lines;
    }

    /**
     * Commits what is staged at {@code when}, as the user of the git configuration (or of the
     * environment's GIT_AUTHOR_NAME and the like) or else as {@code kqtool <user@host>}; returns the
     * commit's id.
     */
    String commit(String message, Instant when) throws Exception {
        String date = when.getEpochSecond() + " " + ZoneId.systemDefault().getRules().getOffset(when).getId()
                .replace("Z", "+00:00").replace(":", "");
        Map<String, String> env = new java.util.HashMap<>();
        env.put("GIT_AUTHOR_DATE", date);
        env.put("GIT_COMMITTER_DATE", date);
        Map<String, String> given = System.getenv();
        String who = System.getProperty("user.name", "kqtool") + "@" + hostName();
        boolean named = config("user.name") != null;
        boolean mailed = config("user.email") != null;
        for (String role : new String[] {"AUTHOR", "COMMITTER"}) {
            if (!named && !given.containsKey("GIT_" + role + "_NAME")) env.put("GIT_" + role + "_NAME", "kqtool");
            if (!mailed && !given.containsKey("GIT_" + role + "_EMAIL")) env.put("GIT_" + role + "_EMAIL", who);
        }
        git(dir, env, message.getBytes(StandardCharsets.UTF_8), "commit", "-q", "--no-verify", "--no-gpg-sign", "-F", "-");
        // The one file git writes after the umask whatever core.sharedRepository says.
        Path edited = dir.resolve(".git").resolve("COMMIT_EDITMSG");
        if (Files.isRegularFile(edited, LinkOption.NOFOLLOW_LINKS)
                && edited.getFileSystem().supportedFileAttributeViews().contains("posix")) {
            Files.setPosixFilePermissions(edited, PosixFilePermissions.fromString("rw-------"));
        }
        return git("rev-parse", "HEAD").strip();
    }

    private String config(String key) throws Exception {
        try {
            String v = git("config", "--get", key).strip();
            return v.isEmpty() ? null : v;
        } catch (ToolFailure e) {
            return null; // not set: git config answers 1
        }
    }

    private static String hostName() {
        try {
            return java.net.InetAddress.getLocalHost().getHostName();
        } catch (IOException e) {
            return "localhost";
        }
    }

    /**
     * Settings of every call that keep the repository's configuration (and the user's) from running
     * programs: no hooks (--no-verify does not stop post-commit or reference-transaction), no
     * file-system monitor, pager or editor, no signing.
     */
    private static List<String> hermetic() {
        return List.of("--no-pager", "-c", "core.hooksPath=" + nullFile(), "-c", "core.fsmonitor=false",
                "-c", "core.pager=cat", "-c", "core.editor=:", "-c", "sequence.editor=:", "-c", "commit.gpgSign=false",
                "-c", "tag.gpgSign=false");
    }

    /** The git program: the first on an absolute PATH entry (an empty or relative one is the working directory). */
    static Path program() throws ToolFailure {
        String path = System.getenv("PATH");
        String name = WINDOWS ? "git.exe" : "git";
        for (String entry : path == null ? new String[0] : path.split(java.io.File.pathSeparator)) {
            Path candidate;
            try {
                if (!Path.of(entry).isAbsolute()) continue;
                candidate = Path.of(entry, name);
            } catch (java.nio.file.InvalidPathException e) {
                continue;
            }
            if (Files.isRegularFile(candidate) && Files.isExecutable(candidate)) return candidate;
        }
        throw new ToolFailure("backup needs the git command: no " + name + " on an absolute entry of PATH");
    }

    private static String git(Path dir, Map<String, String> env, byte[] input, String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of(program().toString()));
        command.addAll(hermetic());
        command.addAll(List.of("-C", dir.toString()));
        command.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(command);
        // The user's environment but what would steer git elsewhere (GIT_DIR, GIT_CONFIG_*, GIT_EXEC_PATH ...).
        pb.environment().keySet().removeIf(k -> k.toUpperCase(java.util.Locale.ROOT).startsWith("GIT_")
                && !IDENTITY.contains(k.toUpperCase(java.util.Locale.ROOT)));
        // Never a prompt for a password: the run may have no terminal.
        pb.environment().put("GIT_TERMINAL_PROMPT", "0");
        if (env != null) pb.environment().putAll(env);
        if (input == null) pb.redirectInput(ProcessBuilder.Redirect.from(nullFile()));
        Process p;
        try {
            p = pb.start();
        } catch (IOException e) {
            throw new ToolFailure("backup needs the git command, which did not start: " + ToolFailure.describe(e));
        }
        try {
            // Drained apart while git runs, so that neither a full pipe nor an output held open outlasts the bound.
            Drain out = new Drain(p.getInputStream(), Integer.MAX_VALUE - 8);
            Drain err = new Drain(p.getErrorStream(), ERROR_BYTES);
            if (input != null) {
                Thread feed = new Thread(() -> {
                    try (OutputStream in = p.getOutputStream()) {
                        in.write(input);
                    } catch (IOException e) {
                        // git ended without reading it all: its exit code tells
                    }
                }, "kqtool-git-input");
                feed.setDaemon(true);
                feed.start();
            }
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(GIT_SECONDS);
            boolean ended = p.waitFor(GIT_SECONDS, TimeUnit.SECONDS) && out.finished(deadline) && err.finished(deadline);
            if (!ended) {
                p.descendants().forEach(ProcessHandle::destroyForcibly);
                p.destroyForcibly();
                throw new ToolFailure("git did not finish within " + GIT_SECONDS + " s");
            }
            if (p.exitValue() != 0) {
                String why = Terminal.shorten(err.text().strip().replaceAll("\\s*\n\\s*", " "), 300);
                throw new ToolFailure("git " + Terminal.excerpt(String.join(" ", args)) + " failed (exit " + p.exitValue()
                        + ")" + (why.isEmpty() ? "" : ": " + Terminal.safe(why)));
            }
            return out.text();
        } finally {
            p.destroy();
        }
    }

    /** A reader thread that keeps the first {@code keep} bytes of a stream and drains the rest. */
    private static final class Drain {
        private final ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        private final Thread thread;

        Drain(InputStream from, int keep) {
            thread = new Thread(() -> {
                byte[] b = new byte[8192];
                try (InputStream in = from) {
                    for (int n; (n = in.read(b)) >= 0; ) {
                        synchronized (bytes) {
                            bytes.write(b, 0, Math.max(0, Math.min(n, keep - bytes.size())));
                        }
                    }
                } catch (IOException e) {
                    // the process was ended: what came is kept
                }
            }, "kqtool-git-output");
            thread.setDaemon(true);
            thread.start();
        }

        /** Whether the stream ended by {@code deadline} (System.nanoTime). */
        boolean finished(long deadline) throws InterruptedException {
            thread.join(Math.max(1, TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime())));
            return !thread.isAlive();
        }

        String text() {
            synchronized (bytes) {
                return bytes.toString(StandardCharsets.UTF_8);
            }
        }
    }

    private static java.io.File nullFile() {
        return new java.io.File(WINDOWS ? "NUL" : "/dev/null");
    }

    @Override
    public void close() throws IOException {
        try {
            lock.release();
        } finally {
            lockFile.close();
        }
    }
}
