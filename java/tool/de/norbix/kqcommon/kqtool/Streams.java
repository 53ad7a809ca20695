package de.norbix.kqcommon.kqtool;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The standard byte streams the commands read and write ("-"), replaceable in tests. Output goes
 * to descriptor 1 directly: System.out would swallow a failed write (a full disk, /dev/full).
 */
final class Streams {
    private Streams() {}

    static InputStream stdin = System.in;
    /** Descriptor 1, which notes a reader that went away (kqtool ... | head -1). */
    static final PipeWatch STDOUT = new PipeWatch(new FileOutputStream(FileDescriptor.out));
    static OutputStream stdout = STDOUT;

    /** An output stream that remembers a write failing on a closed pipe. */
    static final class PipeWatch extends java.io.FilterOutputStream {
        private volatile boolean closedPipe;

        PipeWatch(OutputStream out) {
            super(out);
        }

        @Override
        public void write(byte[] b, int off, int len) throws java.io.IOException {
            try {
                out.write(b, off, len);
            } catch (java.io.IOException e) {
                if (Streams.closedPipe(e)) closedPipe = true;
                throw e;
            }
        }

        @Override
        public void write(int b) throws java.io.IOException {
            write(new byte[] {(byte) b}, 0, 1);
        }

        boolean closedPipe() {
            return closedPipe;
        }
    }

    /** Runs {@code work} on kqtool's way out (Ctrl-C, the end); false where the VM is going down already. */
    static boolean onExit(String name, Runnable work) {
        try {
            Runtime.getRuntime().addShutdownHook(new Thread(work, name));
            return true;
        } catch (IllegalStateException e) {
            return false;
        }
    }

    /** The system's EPIPE: the reading end of the pipe is closed. */
    static boolean closedPipe(java.io.IOException e) {
        String m = e.getMessage();
        return m != null && (m.contains("Broken pipe") || m.contains("pipe is being closed"));
    }

    /**
     * True when kqtool was started with descriptor 0 closed: the VM then opens files of its own on
     * it (its lib/modules, a jar), which "-" would read as if the user had given them.
     */
    static boolean inputClosed() {
        Path fd = Path.of("/proc/self/fd/0");
        if (!Files.isDirectory(Path.of("/proc/self/fd"))) return false; // no way to tell here
        Path target;
        try {
            target = Files.readSymbolicLink(fd);
        } catch (java.io.IOException | UnsupportedOperationException e) {
            return true;
        }
        if (!target.isAbsolute()) return false; // a pipe or socket
        if (target.startsWith(real(System.getProperty("java.home")))) return true;
        for (String entry : System.getProperty("java.class.path", "").split(java.io.File.pathSeparator)) {
            if (!entry.isEmpty() && target.equals(real(entry))) return true;
        }
        return false;
    }

    /** The path as the system names it in /proc (links resolved). */
    private static Path real(String path) {
        Path p = Path.of(path).toAbsolutePath();
        try {
            return p.toRealPath();
        } catch (java.io.IOException e) {
            return p.normalize();
        }
    }
}
