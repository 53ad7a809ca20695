package de.norbix.kqcommon.kqtool;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Map;
import java.util.Objects;
import java.util.Set;

/**
 * Local files: reading a file or standard input, and replacing a file only whole ("-" stands for
 * standard input or output). A replaced file is written beside the target under a temporary name,
 * flushed to the disk and renamed over the target, so a failure at any point leaves the target
 * as it was and no temporary file behind.
 *
 * <p>Only the file the user named is written, and nobody else reads it on the way: the temporary
 * file is created new (never through a link) and owner-only, written, flushed and given its final
 * mode through the one handle kqtool holds, and checked to still be that file before the rename.
 * A target that is a symbolic link is followed only when the link is the user's own or root's;
 * a target the user may not write is refused, as cp refuses it.
 */
final class LocalFiles {
    private LocalFiles() {}

    static final String STANDARD = "-";

    static byte[] read(String source, InputStream stdin) throws IOException, ToolFailure {
        if (STANDARD.equals(source)) {
            if (stdin == System.in && Streams.inputClosed()) throw ToolFailure.usage("standard input is closed");
            return stdin.readAllBytes();
        }
        Path p = Path.of(source);
        if (Files.isDirectory(p)) throw new ToolFailure("is a directory: " + p);
        try {
            return Files.readAllBytes(p);
        } catch (FileSystemException e) {
            throw e;
        } catch (IOException e) {
            throw new ToolFailure("cannot read " + p + ": " + ToolFailure.describe(e));
        }
    }

    static void write(String target, byte[] data, OutputStream stdout) throws IOException, ToolFailure {
        if (STANDARD.equals(target)) {
            toStandardOutput(data, stdout);
            return;
        }
        try (Replacement r = Replacement.prepare(Path.of(target))) {
            r.commit(data);
        }
    }

    /** All of {@code data} on standard output, or a failure saying it is not there. */
    static void toStandardOutput(byte[] data, OutputStream stdout) throws ToolFailure {
        try {
            stdout.write(data);
            stdout.flush();
        } catch (IOException e) {
            throw new ToolFailure("cannot write standard output: " + reason(e));
        }
    }

    /**
     * The file that writing {@code target} would replace: a symbolic link is followed (to its end)
     * only when it belongs to the user or to root, the rule protected symlinks apply in sticky
     * directories, here in every directory.
     */
    static Path follow(Path target) throws IOException, ToolFailure {
        Path t = target;
        for (int hops = 0; ; hops++) {
            Map<String, Object> link = linkAttributes(t);
            if (link == null) return t;
            if (hops == 40) throw new ToolFailure("cannot write " + target + ": too many levels of symbolic links");
            Object owner = link.get("uid");
            if (owner != null && !owner.equals(0) && !owner.equals(Owner.UID)) {
                throw new ToolFailure("cannot write " + target + ": " + t + " is a symbolic link of another user"
                        + " (uid " + owner + "), not followed");
            }
            Path to = Files.readSymbolicLink(t);
            // The same link still: not one swapped in while it was read.
            if (!link.equals(linkAttributes(t))) throw new ToolFailure("cannot write " + target + ": " + t
                    + " changed while it was read");
            Path dir = t.toAbsolutePath().getParent();
            t = dir == null ? to : dir.resolve(to);
        }
    }

    /** The owner and identity of {@code p} if it is a symbolic link; null for anything else or nothing. */
    private static Map<String, Object> linkAttributes(Path p) throws IOException {
        if (!Files.isSymbolicLink(p)) return null;
        try {
            return Files.readAttributes(p, "unix:uid,ino,dev", LinkOption.NOFOLLOW_LINKS);
        } catch (UnsupportedOperationException | IllegalArgumentException e) {
            // No owners to compare here (Windows, where only administrators make links).
            return Map.of("link", Files.readSymbolicLink(p).toString());
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    /** The user kqtool runs as. */
    private static final class Owner {
        static final Object UID = uid();

        private static Object uid() {
            try {
                return (int) new com.sun.security.auth.module.UnixSystem().getUid();
            } catch (LinkageError | RuntimeException e) {
                return -1; // only root's links are followed then
            }
        }
    }

    /** A file being replaced: the temporary file exists, open, from {@link #prepare} until commit or close. */
    static final class Replacement implements AutoCloseable {
        private static final SecureRandom RANDOM = new SecureRandom();
        private static final int WRITE_SLICE = 1 << 20;
        private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rw-------");
        /** Temporary files not yet renamed or removed: an interrupted kqtool (Ctrl-C) removes them on its way out. */
        private static final Set<Path> PENDING = java.util.concurrent.ConcurrentHashMap.newKeySet();
        /** Held while a temporary file is created and tracked, and by the removal on the way out. */
        private static final Object TRACKING = new Object();
        private static boolean hooked;
        /** The VM is going down: the removal ran (or runs), so no temporary file may be made any more. */
        private static boolean leaving;

        /**
         * Creates the temporary file and tracks it in one step the removal on the way out cannot
         * come between: a file made just as the VM began to go down would otherwise stay behind.
         */
        private static FileChannel createTracked(Path tmp, Set<OpenOption> options, FileAttribute<?>[] attributes)
                throws IOException, ToolFailure {
            synchronized (TRACKING) {
                if (!hooked && !leaving) {
                    try {
                        Runtime.getRuntime().addShutdownHook(new Thread(Replacement::removePending,
                                "kqtool-remove-temporary-files"));
                        hooked = true;
                    } catch (IllegalStateException e) {
                        leaving = true; // already going down
                    }
                }
                if (leaving) throw new ToolFailure("interrupted");
                FileChannel channel = FileChannel.open(tmp, options, attributes);
                PENDING.add(tmp);
                return channel;
            }
        }

        private static void removePending() {
            synchronized (TRACKING) {
                leaving = true;
                for (Path p : PENDING) {
                    try {
                        Files.deleteIfExists(p);
                    } catch (IOException e) {
                        // going down anyway
                    }
                }
            }
        }

        private final Path named;
        private final Path target;
        private final Path temporary;
        private final FileChannel channel;
        private final Object identity;
        /** The mode the file ends with (the replaced file's, or a new file's); null without POSIX modes. */
        private final Set<PosixFilePermission> mode;
        private boolean committed;

        private Replacement(Path named, Path target, Path temporary, FileChannel channel, Object identity,
                Set<PosixFilePermission> mode) {
            this.named = named;
            this.target = target;
            this.temporary = temporary;
            this.channel = channel;
            this.identity = identity;
            this.mode = mode;
        }

        /**
         * Checks that {@code target} can be replaced and creates the temporary file beside it, so
         * that a target that cannot be written fails before any transfer starts.
         */
        static Replacement prepare(Path target) throws IOException, ToolFailure {
            Path t = check(target);
            Path parent = t.toAbsolutePath().getParent();
            Set<PosixFilePermission> mode = finalMode(t);
            Set<OpenOption> options = Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE,
                    LinkOption.NOFOLLOW_LINKS);
            FileAttribute<?>[] ownerOnly = mode == null ? new FileAttribute<?>[0]
                    : new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(OWNER_ONLY)};
            for (int i = 0; ; i++) {
                Path tmp = parent.resolve("." + t.getFileName() + "." + Long.toUnsignedString(RANDOM.nextLong(), 36)
                        + ".part");
                try {
                    FileChannel channel = createTracked(tmp, options, ownerOnly);
                    try {
                        return new Replacement(target, t, tmp, channel, identity(tmp), mode);
                    } catch (IOException e) {
                        channel.close();
                        Files.deleteIfExists(tmp);
                        PENDING.remove(tmp);
                        throw e;
                    }
                } catch (java.nio.file.FileAlreadyExistsException e) {
                    if (i >= 10) throw e;
                } catch (java.nio.file.AccessDeniedException e) {
                    throw new ToolFailure("cannot write in " + parent + ": permission denied");
                } catch (FileSystemException e) {
                    throw new ToolFailure("cannot write in " + parent + ": " + reason(e));
                }
            }
        }

        /**
         * The file that writing {@code target} replaces, refused (exit 1) when it is a directory,
         * another user's link, not in a directory, a file the user may not write, or not a regular
         * file (a device, a pipe).
         */
        static Path check(Path target) throws IOException, ToolFailure {
            Path t = follow(target);
            if (Files.isDirectory(t, LinkOption.NOFOLLOW_LINKS)) throw new ToolFailure("is a directory: " + target);
            Path parent = t.toAbsolutePath().getParent();
            if (!Files.isDirectory(parent)) throw new ToolFailure("no such directory: " + parent);
            if (Files.exists(t, LinkOption.NOFOLLOW_LINKS) && !Files.isWritable(t)) {
                throw new ToolFailure("cannot write " + target + ": permission denied");
            }
            // A device or pipe would be replaced by a plain file (as root, /dev/null itself).
            if (Files.exists(t, LinkOption.NOFOLLOW_LINKS) && !Files.isRegularFile(t, LinkOption.NOFOLLOW_LINKS)) {
                throw new ToolFailure("cannot write " + target + ": not a regular file (- writes to standard output)");
            }
            return t;
        }

        /** The replaced file's mode; for a new file, what the umask leaves of rw-rw-rw-. */
        private static Set<PosixFilePermission> finalMode(Path t) throws IOException {
            PosixFileAttributeView view = Files.getFileAttributeView(t, PosixFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (view == null) return null;
            if (Files.exists(t, LinkOption.NOFOLLOW_LINKS)) return view.readAttributes().permissions();
            Set<PosixFilePermission> m = PosixFilePermissions.fromString("rw-rw-rw-");
            int umask = umask();
            for (PosixFilePermission p : PosixFilePermission.values()) {
                if ((umask & (0400 >> p.ordinal())) != 0) m.remove(p);
            }
            return m;
        }

        /** The process's umask (Linux reports it); owner-only when it cannot be read. */
        private static int umask() {
            try {
                for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                    if (line.startsWith("Umask:")) return Integer.parseInt(line.substring(6).strip(), 8);
                }
            } catch (IOException | RuntimeException e) {
                // below
            }
            return 077;
        }

        private static Object identity(Path p) throws IOException {
            return Files.readAttributes(p, java.nio.file.attribute.BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS).fileKey();
        }

        /** Writes all of {@code data}, flushes it to the disk and renames it over the target. */
        void commit(byte[] data) throws ToolFailure {
            try (FileChannel out = channel) {
                // In slices: the VM copies an array through a direct buffer of the write's size, kept by the
                // thread (a pull's every worker holding one as large as the file).
                for (int at = 0; at < data.length; at += WRITE_SLICE) {
                    ByteBuffer b = ByteBuffer.wrap(data, at, Math.min(WRITE_SLICE, data.length - at));
                    while (b.hasRemaining()) out.write(b);
                }
                out.force(true);
            } catch (IOException e) {
                throw new ToolFailure("cannot write " + named + ": " + reason(e) + " (left unchanged)");
            }
            try {
                ours();
                if (mode != null) {
                    // Without following a link at the temporary name (the view opens it O_NOFOLLOW).
                    Files.getFileAttributeView(temporary, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                            .setPermissions(mode);
                }
                ours();
                Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } catch (IOException e) {
                throw new ToolFailure("cannot replace " + named + ": " + reason(e) + " (left unchanged)");
            }
            committed = true;
            PENDING.remove(temporary);
            syncDirectory(target.toAbsolutePath().getParent());
        }

        /** Refuses to go on when the temporary name no longer is the file kqtool created. */
        private void ours() throws IOException {
            Object now;
            try {
                now = identity(temporary);
            } catch (NoSuchFileException e) {
                now = null;
            }
            // Without file keys (Windows) there is nothing to compare.
            if (identity != null && !identity.equals(now)) {
                throw new IOException("the temporary file " + temporary + " was replaced by someone else");
            }
        }

        /** Makes the rename itself durable where the system allows a directory to be flushed. */
        private static void syncDirectory(Path dir) {
            try (FileChannel d = FileChannel.open(dir, StandardOpenOption.READ)) {
                d.force(true);
            } catch (IOException | RuntimeException e) {
                // not possible everywhere (Windows); the file itself is flushed already
            }
        }

        @Override
        public void close() {
            if (committed) return;
            try {
                channel.close();
            } catch (IOException e) {
                // removed below all the same
            }
            try {
                // Only the file kqtool created: another one put at the name is not ours to remove.
                if (Objects.equals(identity, identity(temporary))) Files.deleteIfExists(temporary);
            } catch (IOException e) {
                // left to the exit; the target is unchanged either way
            }
            PENDING.remove(temporary);
        }
    }

    private static String reason(IOException e) {
        if (e instanceof NoSuchFileException) return "no such file or directory";
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null) {
            return ((FileSystemException) e).getReason();
        }
        String m = e.getMessage();
        return m == null ? "input/output error" : m;
    }
}
