package de.norbix.kqcommon.sim;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/** The controller's file directory: names are confined to it, files are replaced whole. */
final class FileStore {
    /** A request the directory cannot serve, with the TFTP error code to answer. */
    static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;
        final int code;

        Refused(int code, String why) {
            super(why);
            this.code = code;
        }
    }

    private final Path root;

    FileStore(Path directory) throws IOException {
        Files.createDirectories(directory);
        root = directory.toRealPath();
    }

    Path root() {
        return root;
    }

    /** The path of {@code name} inside the directory; a name that leaves it is an access violation. */
    private Path resolve(String name) throws Refused {
        Path p;
        try {
            p = root.resolve(name).normalize();
        } catch (InvalidPathException e) {
            throw new Refused(Packets.ACCESS_VIOLATION, "invalid name");
        }
        if (!p.startsWith(root) || p.equals(root)) throw new Refused(Packets.ACCESS_VIOLATION, "outside the directory");
        return p;
    }

    /** Follows links of what exists and insists that it still lies inside the directory. */
    private void checkReal(Path p) throws Refused, IOException {
        if (!p.toRealPath().startsWith(root)) throw new Refused(Packets.ACCESS_VIOLATION, "link out of the directory");
    }

    byte[] read(String name) throws Refused, IOException {
        Path p = resolve(name);
        if (!Files.exists(p, LinkOption.NOFOLLOW_LINKS)) throw new Refused(Packets.FILE_NOT_FOUND, "no such file");
        if (!Files.exists(p)) throw new Refused(Packets.FILE_NOT_FOUND, "dangling link");
        checkReal(p);
        if (!Files.isRegularFile(p)) throw new Refused(Packets.ACCESS_VIOLATION, "not a file");
        if (!Files.isReadable(p)) throw new Refused(Packets.ACCESS_VIOLATION, "not readable");
        return Files.readAllBytes(p);
    }

    /** Checks that {@code name} may be written, before any data arrives. */
    void checkWritable(String name) throws Refused, IOException {
        Path p = resolve(name);
        Path parent = p.getParent();
        for (Path q = parent; q != null && q.startsWith(root); q = q.getParent()) {
            if (Files.exists(q, LinkOption.NOFOLLOW_LINKS)) {
                checkReal(q);
                if (!Files.isDirectory(q)) throw new Refused(Packets.ACCESS_VIOLATION, "parent is not a directory");
                break;
            }
        }
        if (Files.exists(p, LinkOption.NOFOLLOW_LINKS)) {
            if (Files.isSymbolicLink(p) || !Files.isRegularFile(p)) {
                throw new Refused(Packets.ACCESS_VIOLATION, "not a plain file");
            }
        }
    }

    /** Replaces {@code name} with {@code data} in one step (a reader sees the old or the new file). */
    void write(String name, byte[] data) throws Refused, IOException {
        checkWritable(name);
        Path p = resolve(name);
        Files.createDirectories(p.getParent());
        Path tmp = Files.createTempFile(p.getParent(), ".part-", ".tmp");
        try {
            Files.write(tmp, data);
            Files.move(tmp, p, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(tmp);
        }
    }
}
