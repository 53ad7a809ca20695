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
    static OutputStream stdout = new FileOutputStream(FileDescriptor.out);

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
