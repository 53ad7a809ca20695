package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.SimulatedController;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** kqtool in a VM of its own: another environment, working directory, user or resource limit than the suite's. */
final class ToolProcess {
    private ToolProcess() {}

    /** kqtool after the shell command {@code setup} (say, a resource limit). */
    static Process start(String setup, String... args) throws Exception {
        return start(List.of(), null, setup, args);
    }

    /**
     * The same, started through {@code runner} (say, setpriv as another user), on the library and
     * jars in {@code copies} where that is not null ({@link #copiesFor}).
     */
    static Process start(List<String> runner, Path copies, String setup, String... args) throws Exception {
        String vm = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> jars = new ArrayList<>();
        for (String jar : classPath()) {
            Path copy = copies == null ? null : copies.resolve(Path.of(jar).getFileName());
            jars.add(copy != null && Files.exists(copy) ? copy.toString() : jar);
        }
        String libraryPath = copies == null ? System.getProperty("java.library.path") : copies.toString();
        List<String> command = new ArrayList<>(List.of("sh", "-c", setup + " && exec \"$@\"", "sh"));
        command.addAll(runner);
        command.addAll(List.of(vm, "-Djava.library.path=" + libraryPath,
                "-cp", String.join(java.io.File.pathSeparator, jars), KqTool.class.getName()));
        command.addAll(List.of(args));
        return new ProcessBuilder(command).redirectErrorStream(true).start();
    }

    /** The exit code and everything the process wrote on standard output and error, within 60 s. */
    static ToolRun finished(Process p) throws Exception {
        return finished(p, 60);
    }

    /** The same within {@code seconds}: a process still running then is ended (with what it started) and fails the test. */
    static ToolRun finished(Process p, long seconds) throws Exception {
        return finished(p, new Output(p), seconds);
    }

    /** The same, with the process's output read by {@code output} from its start. */
    static ToolRun finished(Process p, Output output, long seconds) throws Exception {
        boolean ended = p.waitFor(seconds, TimeUnit.SECONDS);
        if (!ended) {
            p.descendants().forEach(ProcessHandle::destroyForcibly);
            p.destroyForcibly();
        }
        output.reader.join(TimeUnit.SECONDS.toMillis(10));
        String text = output.text();
        assertTrue(ended, "still running after " + seconds + " s: " + text);
        return new ToolRun(p.exitValue(), "", text, new byte[0]);
    }

    /** What a process writes on standard output and error, read as it comes: to wait for a text while it runs. */
    static final class Output {
        private final StringBuilder text = new StringBuilder();
        private final Thread reader;

        Output(Process p) {
            reader = new Thread(() -> {
                byte[] b = new byte[4096];
                try (InputStream in = p.getInputStream()) {
                    for (int n; (n = in.read(b)) >= 0; ) {
                        synchronized (text) {
                            text.append(new String(b, 0, n, StandardCharsets.UTF_8));
                            text.notifyAll();
                        }
                    }
                } catch (IOException e) {
                    // ended
                }
            });
            reader.setDaemon(true);
            reader.start();
        }

        /** Whether {@code wanted} was written, or is within {@code seconds}. */
        boolean await(String wanted, long seconds) throws InterruptedException {
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
            synchronized (text) {
                while (text.indexOf(wanted) < 0) {
                    long left = end - System.nanoTime();
                    if (left <= 0) return false;
                    TimeUnit.NANOSECONDS.timedWait(text, left);
                }
                return true;
            }
        }

        String text() {
            synchronized (text) {
                return text.toString();
            }
        }
    }

    static List<String> classPath() throws Exception {
        return List.of(codeSource(KqTool.class), codeSource(de.norbix.kqcommon.tools.KQControllerTools.class),
                codeSource(SimulatedController.class), codeSource(picocli.CommandLine.class));
    }

    /**
     * A directory of {@code uid}'s own, directly in the temporary directory, with copies of the
     * library and of kqtool's jars: the loader trusts a directory for that user only where it is
     * theirs or root's (a sticky one such as /tmp only directly above one of theirs or root's), and a
     * checkout may sit where that user cannot read. {@link #removeCopies} removes it.
     */
    static Path copiesFor(int uid) throws Exception {
        Path dir = Files.createTempDirectory(Path.of(System.getProperty("java.io.tmpdir")), "kqtool-" + uid + "-");
        Path library = library();
        Files.copy(library, dir.resolve(library.getFileName()));
        for (String jar : classPath()) {
            Path p = Path.of(jar);
            if (Files.isRegularFile(p) && !Files.exists(dir.resolve(p.getFileName()))) Files.copy(p, dir.resolve(p.getFileName()));
        }
        Files.setAttribute(dir, "unix:uid", uid);
        return dir;
    }

    /** The library this VM loaded, from java.library.path. */
    static Path library() {
        String library = System.mapLibraryName(
                "32".equals(System.getProperty("sun.arch.data.model")) ? "KQControllerToolsJNI" : "KQControllerToolsJNI64");
        for (String entry : System.getProperty("java.library.path").split(java.io.File.pathSeparator)) {
            Path p = Path.of(entry, library);
            if (!entry.isEmpty() && Files.isRegularFile(p)) return p;
        }
        throw new IllegalStateException(library + " is not in java.library.path");
    }

    static void removeCopies(Path copies) throws IOException {
        try (var files = Files.list(copies)) {
            for (Path f : (Iterable<Path>) files::iterator) Files.delete(f);
        }
        Files.delete(copies);
    }

    private static String codeSource(Class<?> c) throws Exception {
        return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    }
}
