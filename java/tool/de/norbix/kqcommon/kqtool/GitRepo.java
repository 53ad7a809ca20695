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
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Instant;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * A git repository worked through the git command, held locked (by the system's file lock, which
 * a killed kqtool does not leave behind) from {@link #open} to {@link #close}.
 */
final class GitRepo implements AutoCloseable {
    /** The longest one git command may take. */
    private static final long GIT_SECONDS = 300;

    final Path dir;
    private final FileChannel lockFile;
    private final FileLock lock;

    private GitRepo(Path dir, FileChannel lockFile, FileLock lock) {
        this.dir = dir;
        this.lockFile = lockFile;
        this.lock = lock;
    }

    /** The repository in {@code dir}, made where the directory is new or empty; refused while another run holds it. */
    static GitRepo open(Path dir) throws Exception {
        if (Files.exists(dir) && !Files.isDirectory(dir)) throw new ToolFailure("not a directory: " + dir);
        Files.createDirectories(dir);
        if (!Files.isDirectory(dir.resolve(".git"))) {
            boolean empty;
            try (Stream<Path> s = Files.list(dir)) {
                empty = s.findAny().isEmpty();
            }
            if (!empty) throw new ToolFailure("not a git repository: " + dir + " (backup makes one only in a new or empty"
                    + " directory)");
            git(dir, null, null, "init", "-q");
        }
        Path lockPath = dir.resolve(".git").resolve("kqtool-backup.lock");
        FileChannel channel = FileChannel.open(lockPath, StandardOpenOption.CREATE, StandardOpenOption.WRITE);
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
        return git(dir, null, null, args);
    }

    /** Stages everything and returns git's --name-status lines of what differs from the last commit. */
    List<String> stageAll() throws Exception {
        git("add", "-A", ".");
        List<String> lines = new ArrayList<>();
        for (String l : git("diff", "--cached", "--name-status", "--no-renames").split("\n")) {
            if (!l.isBlank()) lines.add(l.strip());
        }
        return lines;
    }

    /**
     * Commits what is staged at {@code when}, as the user of the git configuration or else as
     * {@code kqtool <user@host>}; returns the commit's id.
     */
    String commit(String message, Instant when) throws Exception {
        String date = when.getEpochSecond() + " " + ZoneId.systemDefault().getRules().getOffset(when).getId()
                .replace("Z", "+00:00").replace(":", "");
        Map<String, String> env = new java.util.HashMap<>();
        env.put("GIT_AUTHOR_DATE", date);
        env.put("GIT_COMMITTER_DATE", date);
        if (config("user.name") == null) {
            env.put("GIT_AUTHOR_NAME", "kqtool");
            env.put("GIT_COMMITTER_NAME", "kqtool");
        }
        if (config("user.email") == null) {
            String who = System.getProperty("user.name", "kqtool") + "@" + hostName();
            env.put("GIT_AUTHOR_EMAIL", who);
            env.put("GIT_COMMITTER_EMAIL", who);
        }
        git(dir, env, message.getBytes(StandardCharsets.UTF_8), "commit", "-q", "--no-verify", "-F", "-");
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

    private static String git(Path dir, Map<String, String> env, byte[] input, String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("git", "-C", dir.toString()));
        command.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        // Never a prompt for a pager, an editor or a password: the run may have no terminal.
        pb.environment().put("GIT_TERMINAL_PROMPT", "0");
        pb.environment().put("GIT_PAGER", "cat");
        pb.environment().put("GIT_EDITOR", "true");
        if (env != null) pb.environment().putAll(env);
        if (input == null) pb.redirectInput(ProcessBuilder.Redirect.from(nullFile()));
        Process p;
        try {
            p = pb.start();
        } catch (IOException e) {
            throw new ToolFailure("backup needs the git command, which did not start: " + ToolFailure.describe(e));
        }
        try {
            if (input != null) {
                try (OutputStream in = p.getOutputStream()) {
                    in.write(input);
                }
            }
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            try (InputStream from = p.getInputStream()) {
                from.transferTo(out);
            }
            if (!p.waitFor(GIT_SECONDS, TimeUnit.SECONDS)) throw new ToolFailure("git " + args[0] + " did not end within "
                    + GIT_SECONDS + " s");
            String text = out.toString(StandardCharsets.UTF_8);
            if (p.exitValue() != 0) {
                throw new ToolFailure("git " + String.join(" ", args) + " failed (exit " + p.exitValue() + "): "
                        + text.strip().replace('\n', ' '));
            }
            return text;
        } finally {
            p.destroy();
        }
    }

    private static java.io.File nullFile() {
        return new java.io.File(System.getProperty("os.name", "").startsWith("Windows") ? "NUL" : "/dev/null");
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
