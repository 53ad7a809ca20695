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
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.security.SecureRandom;

/**
 * Local files: reading a file or standard input, and replacing a file only whole ("-" stands for
 * standard input or output). A replaced file is written beside the target under a temporary name,
 * flushed to the disk and renamed over the target, so a failure at any point leaves the target
 * as it was and no temporary file behind.
 */
final class LocalFiles {
    private LocalFiles() {}

    static final String STANDARD = "-";

    static byte[] read(String source, InputStream stdin) throws IOException, ToolFailure {
        if (STANDARD.equals(source)) return stdin.readAllBytes();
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
            stdout.write(data);
            stdout.flush();
            return;
        }
        try (Replacement r = Replacement.prepare(Path.of(target))) {
            r.commit(data);
        }
    }

    /** A file being replaced: the temporary file exists from {@link #prepare} until commit or close. */
    static final class Replacement implements AutoCloseable {
        private static final SecureRandom RANDOM = new SecureRandom();
        /** Temporary files not yet renamed or removed: an interrupted kqtool (Ctrl-C) removes them on its way out. */
        private static final java.util.Set<Path> PENDING = java.util.concurrent.ConcurrentHashMap.newKeySet();
        private static boolean hooked;

        private static synchronized void track(Path tmp) {
            if (!hooked) {
                Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                    for (Path p : PENDING) {
                        try {
                            Files.deleteIfExists(p);
                        } catch (IOException e) {
                            // going down anyway
                        }
                    }
                }, "kqtool-remove-temporary-files"));
                hooked = true;
            }
            PENDING.add(tmp);
        }
        private final Path target;
        private final Path temporary;
        private boolean committed;

        private Replacement(Path target, Path temporary) {
            this.target = target;
            this.temporary = temporary;
        }

        /**
         * Checks that {@code target} can be replaced and creates the temporary file beside it, so
         * that a target that cannot be written fails before any transfer starts. A symbolic link is
         * followed: the file it points to is replaced.
         */
        static Replacement prepare(Path target) throws IOException, ToolFailure {
            Path t = target;
            if (Files.isSymbolicLink(t) && Files.exists(t)) t = t.toRealPath();
            if (Files.isDirectory(t)) throw new ToolFailure("is a directory: " + target);
            Path parent = t.toAbsolutePath().getParent();
            if (!Files.isDirectory(parent)) throw new ToolFailure("no such directory: " + parent);
            for (int i = 0; ; i++) {
                Path tmp = parent.resolve("." + t.getFileName() + "." + Long.toUnsignedString(RANDOM.nextLong(), 36)
                        + ".part");
                try {
                    // Created like any new file (the umask applies), not private as a temporary file.
                    Files.newByteChannel(tmp, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE).close();
                    track(tmp);
                    return new Replacement(t, tmp);
                } catch (java.nio.file.FileAlreadyExistsException e) {
                    if (i >= 10) throw e;
                } catch (java.nio.file.AccessDeniedException e) {
                    throw new ToolFailure("cannot write in " + parent + ": permission denied");
                } catch (FileSystemException e) {
                    throw new ToolFailure("cannot write in " + parent + ": " + reason(e));
                }
            }
        }

        /** Writes all of {@code data}, flushes it to the disk and renames it over the target. */
        void commit(byte[] data) throws ToolFailure {
            try (FileChannel out = FileChannel.open(temporary, StandardOpenOption.WRITE,
                    StandardOpenOption.TRUNCATE_EXISTING)) {
                ByteBuffer b = ByteBuffer.wrap(data);
                while (b.hasRemaining()) out.write(b);
                out.force(true);
            } catch (IOException e) {
                throw new ToolFailure("cannot write " + target + ": " + reason(e) + " (left unchanged)");
            }
            try {
                keepPermissions();
                Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } catch (IOException e) {
                throw new ToolFailure("cannot replace " + target + ": " + reason(e) + " (left unchanged)");
            }
            committed = true;
            PENDING.remove(temporary);
            syncDirectory(target.toAbsolutePath().getParent());
        }

        /** The replaced file keeps the permissions of the one it replaces. */
        private void keepPermissions() throws IOException {
            if (!Files.exists(target, LinkOption.NOFOLLOW_LINKS)) return;
            PosixFileAttributeView from = Files.getFileAttributeView(target, PosixFileAttributeView.class);
            PosixFileAttributeView to = Files.getFileAttributeView(temporary, PosixFileAttributeView.class);
            if (from != null && to != null) to.setPermissions(from.readAttributes().permissions());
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
                Files.deleteIfExists(temporary);
                PENDING.remove(temporary);
            } catch (IOException e) {
                // left to the exit; the target is unchanged either way
            }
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
