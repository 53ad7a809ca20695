package de.norbix.kqcommon.sim;

import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The controller's file directory: names are confined to it, files are read and written as
 * streams and replaced whole.
 */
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

    /** The simulated controller's own failure (a file it could not read or write), not the client's. */
    static final class Failed extends Exception {
        private static final long serialVersionUID = 1L;

        Failed(String what, Throwable cause) {
            super(what + ": " + cause.getMessage(), cause);
        }
    }

    /** A file arriving: written to a temporary file beside the target, which {@link #commit} puts in its place. */
    final class Upload implements AutoCloseable {
        private final String name;
        private final Path target;
        private final Path temporary;
        private final FileChannel channel;
        private boolean committed;

        private Upload(String name, Path target) throws Failed {
            this.name = name;
            this.target = target;
            try {
                Files.createDirectories(target.getParent());
                temporary = Files.createTempFile(target.getParent(), ".part-", ".tmp");
                channel = FileChannel.open(temporary, java.nio.file.StandardOpenOption.WRITE);
            } catch (IOException e) {
                throw new Failed("cannot store " + name, e);
            }
        }

        void write(byte[] b, int off, int len) throws Failed {
            try {
                java.nio.ByteBuffer buffer = java.nio.ByteBuffer.wrap(b, off, len);
                while (buffer.hasRemaining()) channel.write(buffer);
            } catch (IOException e) {
                throw new Failed("cannot store " + name, e);
            }
        }

        /** Replaces the target with what was written, in one step (a reader sees the old or the new file). */
        void commit() throws Refused, Failed {
            try {
                checkWritable(name);  // still a plain file inside the directory
                channel.close();
                Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                committed = true;
            } catch (IOException e) {
                throw new Failed("cannot store " + name, e);
            }
        }

        /** Drops what was written unless committed. */
        @Override
        public void close() {
            try {
                channel.close();
                if (!committed) Files.deleteIfExists(temporary);
            } catch (IOException e) {
                // a temporary file left behind is named .part-*.tmp
            }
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

    /** Opens {@code name} for reading. */
    InputStream open(String name) throws Refused, IOException {
        Path p = resolve(name);
        if (!Files.exists(p, LinkOption.NOFOLLOW_LINKS)) throw new Refused(Packets.FILE_NOT_FOUND, "no such file");
        if (!Files.exists(p)) throw new Refused(Packets.FILE_NOT_FOUND, "dangling link");
        checkReal(p);
        if (!Files.isRegularFile(p)) throw new Refused(Packets.ACCESS_VIOLATION, "not a file");
        if (!Files.isReadable(p)) throw new Refused(Packets.ACCESS_VIOLATION, "not readable");
        return Files.newInputStream(p);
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

    /** Starts storing {@code name}; the caller commits or closes the upload. */
    Upload upload(String name) throws Refused, Failed {
        try {
            checkWritable(name);
        } catch (IOException e) {
            throw new Failed("cannot store " + name, e);
        }
        return new Upload(name, resolve(name));
    }
}
