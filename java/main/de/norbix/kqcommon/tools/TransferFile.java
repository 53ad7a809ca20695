package de.norbix.kqcommon.tools;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.EnumSet;
import java.util.Set;

/**
 * The private temporary file a receive into a path writes, in the target's own directory (so the
 * move over the target is a rename on one file system): created new, never through a link, owner
 * only; moved over the target atomically when the file is whole, deleted otherwise.
 */
final class TransferFile {
    private static final SecureRandom NAMES = new SecureRandom();
    private static final int NAME_TRIES = 16;

    private final Path path;
    private final FileChannel channel;
    private boolean moved;

    private TransferFile(Path path, FileChannel channel) {
        this.path = path;
        this.channel = channel;
    }

    /** A new empty temporary file beside {@code target}, open for writing. */
    static TransferFile beside(Path target) throws IOException {
        Path absolute = target.toAbsolutePath();
        Path directory = absolute.getParent();
        Path name = absolute.getFileName();
        if (directory == null || name == null) throw new IOException("not a file's path: " + target);
        // CREATE_NEW fails on anything already there, a link included (O_CREAT|O_EXCL): nothing
        // another user placed under the name is opened.
        Set<StandardOpenOption> options = EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        FileAttribute<?>[] ownerOnly = FileSystems.getDefault().supportedFileAttributeViews().contains("posix")
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))}
                : new FileAttribute<?>[0];
        for (int attempt = 0;; attempt++) {
            Path candidate = directory.resolve("." + name + "." + Long.toUnsignedString(NAMES.nextLong(), 36) + ".part");
            try {
                return new TransferFile(candidate, FileChannel.open(candidate, options, ownerOnly));
            } catch (java.nio.file.FileAlreadyExistsException taken) {
                if (attempt == NAME_TRIES) throw taken;
            }
        }
    }

    FileChannel channel() {
        return channel;
    }

    Path path() {
        return path;
    }

    /** Puts the file on disk, closes it and moves it over {@code target} in one step. */
    void commit(Path target) throws IOException {
        channel.force(true);
        channel.close();
        Files.move(path, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        moved = true;
    }

    /** Closes the file and deletes it unless it was moved; never throws. */
    void discard() {
        try {
            channel.close();
        } catch (IOException ignored) {
            // Only deleted.
        }
        if (moved) return;
        try {
            Files.deleteIfExists(path);
        } catch (IOException ignored) {
            // Left behind only when the directory itself refuses it.
        }
    }

}
