package de.norbix.kqcommon.kqtool;

import java.io.Closeable;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.ReadableByteChannel;
import java.nio.channels.WritableByteChannel;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.Set;

/**
 * A local file that kqtool sends to controllers or compares their copies with (push, status, the
 * copy push --rollback keeps). A plain file is read where it lies, and sent by its name; what
 * cannot be read twice (standard input, a pipe) is first copied into a private temporary file, as
 * is the controller's copy a rollback keeps. Its size is taken once; comparisons read it a slice
 * at a time, from any thread, and nothing of it is held in memory.
 *
 * <p>A temporary file is made new in a directory made new with mode 0700 in the system's
 * temporary directory, so nobody else reaches its name, and both are removed at once, before a
 * byte is written: only the open file remains, and it goes when it is closed or kqtool ends,
 * whatever ends it. Where the system cannot remove an open file (Windows) it goes at its close.
 */
final class Local implements Closeable {
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final int SLICE = 64 << 10;

    /** The file by its name, as sends read it; null for a temporary copy. */
    private final Path path;
    /** How messages name it: its path, "standard input", "a temporary copy". */
    private final String name;
    private final FileChannel channel;
    private long size;
    private String sha256;

    private Local(Path path, String name, FileChannel channel, long size) {
        this.path = path;
        this.name = name;
        this.channel = channel;
        this.size = size;
    }

    /**
     * FILE as push and status read it: a plain file where it lies; "-" (standard input) or a
     * device or pipe copied into a temporary file first.
     */
    static Local open(String source, InputStream stdin) throws IOException, ToolFailure {
        if (LocalFiles.STANDARD.equals(source)) return copyOf(LocalFiles.standardInput(stdin), "standard input");
        Path p = readable(source);
        try {
            if (!Files.isRegularFile(p)) {
                try (InputStream in = Files.newInputStream(p)) {
                    return copyOf(in, p.toString());
                }
            }
            FileChannel c = FileChannel.open(p, StandardOpenOption.READ);
            return new Local(p, p.toString(), c, c.size());
        } catch (FileSystemException e) {
            throw e;
        } catch (IOException e) {
            throw new ToolFailure("cannot read " + p + ": " + ToolFailure.describe(e));
        }
    }

    /**
     * FILE as send reads it, checked before anything is sent: a directory refused, a file that
     * cannot be opened failing with the system's reason ("no such file: FILE").
     */
    static Path readable(String source) throws IOException, ToolFailure {
        Path p = Path.of(source);
        if (Files.isDirectory(p)) throw new ToolFailure("is a directory: " + p);
        if (Files.isRegularFile(p)) {
            // Opened once: a file that may not be read fails here, with the system's reason.
            FileChannel.open(p, StandardOpenOption.READ).close();
            return p;
        }
        if (!Files.exists(p)) throw new java.nio.file.NoSuchFileException(p.toString());
        return p;
    }

    /** The plain file at {@code p}, a link not followed; null where there is none (backup's copy before the run). */
    static Local existing(Path p) throws IOException {
        if (!Files.isRegularFile(p, LinkOption.NOFOLLOW_LINKS)) return null;
        FileChannel c = FileChannel.open(p, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
        return new Local(null, p.toString(), c, c.size());
    }

    /** All of {@code in}, hashed as it is copied into a temporary file. */
    private static Local copyOf(InputStream in, String what) throws IOException, ToolFailure {
        Local l = temporary("the temporary copy of " + what);
        try {
            MessageDigest sha = Incoming.newSha256();
            byte[] b = new byte[SLICE];
            for (int n; (n = read(in, b, what)) > 0; ) {
                sha.update(b, 0, n);
                ByteBuffer w = ByteBuffer.wrap(b, 0, n);
                try {
                    while (w.hasRemaining()) l.channel.write(w);
                } catch (IOException e) {
                    throw temporaryFailure(e);
                }
                l.size += n;
            }
            l.sha256 = Incoming.hex(sha);
            return l;
        } catch (ToolFailure | RuntimeException e) {
            l.close();
            throw e;
        }
    }

    private static int read(InputStream in, byte[] b, String what) throws ToolFailure {
        try {
            return in.read(b);
        } catch (IOException e) {
            throw new ToolFailure("cannot read " + what + ": " + ToolFailure.describe(e));
        }
    }

    /** An empty temporary file, to be written through {@link #writer()} and then {@link #filled}; {@code name} for messages. */
    static Local temporary(String name) throws IOException, ToolFailure {
        Path tmp = Path.of(System.getProperty("java.io.tmpdir"));
        boolean posix = tmp.getFileSystem().supportedFileAttributeViews().contains("posix");
        FileAttribute<?>[] dirMode = posix
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"))}
                : new FileAttribute<?>[0];
        FileAttribute<?>[] fileMode = posix
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))}
                : new FileAttribute<?>[0];
        Path dir = null;
        for (int i = 0; dir == null; i++) {
            Path d = tmp.resolve("kqtool-" + Long.toUnsignedString(RANDOM.nextLong(), 36));
            try {
                dir = Files.createDirectory(d, dirMode);
            } catch (FileAlreadyExistsException e) {
                if (i >= 10) throw e;
            } catch (IOException e) {
                throw temporaryFailure(e);
            }
        }
        Path file = dir.resolve("copy");
        Set<OpenOption> options = posix
                ? Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.READ, StandardOpenOption.WRITE,
                        LinkOption.NOFOLLOW_LINKS)
                : Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.READ, StandardOpenOption.WRITE,
                        StandardOpenOption.DELETE_ON_CLOSE);
        try {
            return new Local(null, name, FileChannel.open(file, options, fileMode), 0);
        } catch (IOException e) {
            throw temporaryFailure(e);
        } finally {
            try {
                if (posix) Files.deleteIfExists(file);
                Files.deleteIfExists(dir);
            } catch (IOException e) {
                // Windows: the directory goes with its file's close (or stays, empty)
            }
        }
    }

    static ToolFailure temporaryFailure(IOException e) {
        return ToolFailure.of(Failures.LOCAL, "cannot write a temporary copy in " + System.getProperty("java.io.tmpdir")
                + ": " + LocalFiles.reason(e));
    }

    /** Where a receive writes a temporary file's bytes (from its start, once). */
    WritableByteChannel writer() {
        return channel;
    }

    /** A temporary file written in full: {@code in} says how much it holds and its SHA-256. */
    void filled(Incoming in) {
        size = in.bytes();
        sha256 = in.sha256();
    }

    /** The file by its name, for a send to read; null for a temporary copy (send {@link #reader()}). */
    Path path() {
        return path;
    }

    String name() {
        return name;
    }

    long size() {
        return size;
    }

    /** The SHA-256 of its {@link #size()} bytes, read through once where not known yet. */
    synchronized String sha256() throws IOException {
        if (sha256 == null) {
            MessageDigest sha = Incoming.newSha256();
            byte[] b = new byte[SLICE];
            for (long at = 0; at < size; ) {
                int n = read(at, b, (int) Math.min(SLICE, size - at));
                if (n == 0) throw new EOFException("the file ended at " + at + " of " + size + " bytes");
                sha.update(b, 0, n);
                at += n;
            }
            sha256 = Incoming.hex(sha);
        }
        return sha256;
    }

    /** Up to {@code n} of its bytes from {@code position} into {@code into}; fewer only at its end. */
    int read(long position, byte[] into, int n) throws IOException {
        int want = (int) Math.max(0, Math.min(n, size - position));
        ByteBuffer b = ByteBuffer.wrap(into, 0, want);
        while (b.hasRemaining()) {
            if (channel.read(b, position + b.position()) < 0) break;
        }
        return b.position();
    }

    /** Its bytes from the start, for one send: the file ends at {@link #size()}. */
    ReadableByteChannel reader() {
        return new ReadableByteChannel() {
            private long at;
            private boolean open = true;

            @Override
            public int read(ByteBuffer dst) throws IOException {
                if (at >= size) return -1;
                ByteBuffer part = dst.duplicate();
                part.limit(part.position() + (int) Math.min(dst.remaining(), size - at));
                int n = channel.read(part, at);
                if (n < 0) throw new EOFException("the file ended at " + at + " of " + size + " bytes");
                dst.position(part.position());
                at += n;
                return n;
            }

            @Override
            public boolean isOpen() {
                return open;
            }

            @Override
            public void close() {
                open = false;
            }
        };
    }

    @Override
    public void close() throws IOException {
        channel.close();
    }
}
