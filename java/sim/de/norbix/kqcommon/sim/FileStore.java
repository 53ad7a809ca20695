package de.norbix.kqcommon.sim;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.function.Consumer;

/**
 * The controller's file directory: names are confined to it, files are read and written as
 * streams and replaced whole. Below the directory no link is followed: each component is opened
 * relative to the one before it, refusing links (where the system offers a secure directory
 * stream, as Linux does), so swapping a component for a link at any moment reaches nothing outside.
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

    private static final java.security.SecureRandom RANDOM = new java.security.SecureRandom();
    private static final Set<OpenOption> READ = Set.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
    private static final Set<OpenOption> CREATE = Set.of(StandardOpenOption.WRITE, StandardOpenOption.CREATE_NEW,
            LinkOption.NOFOLLOW_LINKS);

    /**
     * A file arriving: written to a temporary file in the target's directory (held open, so the
     * name of no component is looked up again), which {@link #commit} renames over the target.
     */
    final class Upload implements AutoCloseable {
        private final String name;
        private final Place place;
        private final String temporary;
        private final SeekableByteChannel channel;
        private boolean committed;

        private Upload(String name, Place place) throws Failed {
            this.name = name;
            this.place = place;
            temporary = ".part-" + Long.toUnsignedString(RANDOM.nextLong(), 36) + ".tmp";
            try {
                channel = place.create(temporary);
            } catch (IOException e) {
                place.close();
                throw new Failed("cannot store " + name, e);
            }
        }

        void write(byte[] b, int off, int len) throws Failed {
            try {
                ByteBuffer buffer = ByteBuffer.wrap(b, off, len);
                while (buffer.hasRemaining()) channel.write(buffer);
            } catch (IOException e) {
                throw new Failed("cannot store " + name, e);
            }
        }

        /** Replaces the target with what was written, in one step (a reader sees the old or the new file). */
        void commit() throws Refused, Failed {
            try {
                place.checkReplaceable();  // still no link, no directory
                channel.close();
                place.renameOver(temporary);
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
                if (!committed) place.delete(temporary);
            } catch (IOException e) {
                // a temporary file left behind is named .part-*.tmp
            } finally {
                place.close();
            }
        }
    }

    /**
     * The directory holding a name's last component, opened without following a link, and that
     * component. Without a secure directory stream: the directory's path, checked beforehand.
     */
    private final class Place implements AutoCloseable {
        final SecureDirectoryStream<Path> dir;
        final Path dirPath;
        final Path last;

        Place(SecureDirectoryStream<Path> dir, Path dirPath, Path last) {
            this.dir = dir;
            this.dirPath = dirPath;
            this.last = last;
        }

        /** The last component's attributes, the link itself where it is one; null when it does not exist. */
        BasicFileAttributes attributes() throws IOException {
            try {
                if (dir != null) {
                    return dir.getFileAttributeView(last, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                            .readAttributes();
                }
                return Files.readAttributes(dirPath.resolve(last), BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            } catch (NoSuchFileException e) {
                return null;
            }
        }

        SeekableByteChannel openRead() throws IOException {
            return dir != null ? dir.newByteChannel(last, READ) : Files.newByteChannel(dirPath.resolve(last), READ);
        }

        SeekableByteChannel create(String name) throws IOException {
            var owner = PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));
            if (dir != null) return dir.newByteChannel(Path.of(name), CREATE, owner);
            return Files.newByteChannel(dirPath.resolve(name), CREATE);
        }

        void checkReplaceable() throws Refused, IOException {
            BasicFileAttributes a = attributes();
            if (a != null && !a.isRegularFile()) throw new Refused(Packets.ACCESS_VIOLATION, "not a plain file");
        }

        void renameOver(String temporary) throws IOException {
            if (dir != null) {
                dir.move(Path.of(temporary), dir, last);
            } else {
                Files.move(dirPath.resolve(temporary), dirPath.resolve(last), StandardCopyOption.REPLACE_EXISTING,
                        StandardCopyOption.ATOMIC_MOVE);
            }
        }

        void delete(String name) throws IOException {
            if (dir != null) dir.deleteFile(Path.of(name)); else Files.deleteIfExists(dirPath.resolve(name));
        }

        @Override
        public void close() {
            if (dir == null) return;
            try {
                dir.close();
            } catch (IOException e) {
                // nothing to do
            }
        }
    }

    private final Path root;
    /** Called with a name after its checks by name and before it is opened: tests swap what lies there. */
    volatile Consumer<String> beforeOpen = name -> {};

    FileStore(Path directory) throws IOException {
        Files.createDirectories(directory);
        root = directory.toRealPath();
    }

    Path root() {
        return root;
    }

    /** The components of {@code name} below the directory; a name that leaves it is an access violation. */
    private List<Path> components(String name) throws Refused {
        Path p;
        try {
            p = root.resolve(name).normalize();
        } catch (InvalidPathException e) {
            throw new Refused(Packets.ACCESS_VIOLATION, "invalid name");
        }
        if (!p.startsWith(root) || p.equals(root)) throw new Refused(Packets.ACCESS_VIOLATION, "outside the directory");
        List<Path> parts = new ArrayList<>();
        for (Path c : root.relativize(p)) parts.add(c);
        return parts;
    }

    /** Opens the directories of {@code name} one by one, none through a link. */
    private Place place(String name) throws Refused, IOException {
        List<Path> parts = components(name);
        beforeOpen.accept(name);
        Path last = parts.get(parts.size() - 1);
        DirectoryStream<Path> top = Files.newDirectoryStream(root);
        if (!(top instanceof SecureDirectoryStream)) {
            top.close();
            return placeByPath(parts);
        }
        @SuppressWarnings("unchecked")
        SecureDirectoryStream<Path> dir = (SecureDirectoryStream<Path>) top;
        try {
            for (Path part : parts.subList(0, parts.size() - 1)) {
                SecureDirectoryStream<Path> next;
                try {
                    next = dir.newDirectoryStream(part, LinkOption.NOFOLLOW_LINKS);
                } catch (NoSuchFileException e) {
                    throw new Refused(Packets.FILE_NOT_FOUND, "no such directory");
                } catch (FileSystemException e) {
                    // a link (ELOOP), a file, or a directory it may not enter
                    throw new Refused(Packets.ACCESS_VIOLATION, "not a directory below the directory");
                }
                dir.close();
                dir = next;
            }
            return new Place(dir, null, last);
        } catch (Refused | IOException | RuntimeException e) {
            dir.close();
            throw e;
        }
    }

    /** Where the system has no secure directory stream: every directory checked by name to be no link. */
    private Place placeByPath(List<Path> parts) throws Refused, IOException {
        Path dir = root;
        for (Path part : parts.subList(0, parts.size() - 1)) {
            dir = dir.resolve(part);
            if (!Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) throw new Refused(Packets.FILE_NOT_FOUND, "no such directory");
            if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
                throw new Refused(Packets.ACCESS_VIOLATION, "not a directory below the directory");
            }
        }
        return new Place(null, dir, parts.get(parts.size() - 1));
    }

    /** Opens {@code name} for reading: a plain file, never a link. */
    InputStream open(String name) throws Refused, IOException {
        try (Place place = place(name)) {
            // By name first, so that no FIFO blocks the open; by the opened file after it.
            BasicFileAttributes before = place.attributes();
            if (before == null) throw new Refused(Packets.FILE_NOT_FOUND, "no such file");
            if (before.isSymbolicLink()) throw new Refused(Packets.ACCESS_VIOLATION, "a link");
            if (!before.isRegularFile()) throw new Refused(Packets.ACCESS_VIOLATION, "not a file");
            SeekableByteChannel channel;
            try {
                channel = place.openRead();
            } catch (NoSuchFileException e) {
                throw new Refused(Packets.FILE_NOT_FOUND, "no such file");
            } catch (FileSystemException e) {
                throw new Refused(Packets.ACCESS_VIOLATION, place.attributes() != null
                        && place.attributes().isSymbolicLink() ? "a link" : "not readable");
            }
            try {
                BasicFileAttributes a = place.attributes();
                if (a == null || !a.isRegularFile() || !java.util.Objects.equals(a.fileKey(), before.fileKey())) {
                    throw new Refused(Packets.ACCESS_VIOLATION, "replaced while it was opened");
                }
            } catch (Refused | IOException | RuntimeException e) {
                channel.close();
                throw e;
            }
            return Channels.newInputStream(channel);
        }
    }

    /** Starts storing {@code name}, before any data arrives; the caller commits or closes the upload. */
    Upload upload(String name) throws Refused, Failed {
        Place place;
        try {
            place = place(name);
        } catch (IOException e) {
            throw new Failed("cannot store " + name, e);
        }
        try {
            place.checkReplaceable();
        } catch (Refused e) {
            place.close();
            throw e;
        } catch (IOException e) {
            place.close();
            throw new Failed("cannot store " + name, e);
        }
        return new Upload(name, place);
    }
}
