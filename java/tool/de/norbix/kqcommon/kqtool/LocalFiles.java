package de.norbix.kqcommon.kqtool;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Map;
import java.util.Objects;
import java.util.Set;

/**
 * Local files: reading a file or standard input, and replacing a file only whole ("-" stands for
 * standard input or output). A replaced file is written in a private directory beside the target,
 * flushed to the disk and renamed over the target, so a failure at any point leaves the target
 * as it was and no temporary file behind.
 *
 * <p>Only the file the user named is written, and nobody else reads it or swaps it on the way: the
 * directory is made new with mode 0700, so no other user can reach a name in it, and the file in it
 * is created new (never through a link), owner-only, written, flushed, given the replaced file's
 * group and its final mode, and renamed through the handles of the two directories. A target that
 * is a symbolic link is followed only when the link is the user's own or root's; a target the user
 * may not write is refused, as cp refuses it.
 */
final class LocalFiles {
    private LocalFiles() {}

    static final String STANDARD = "-";

    /** The most an input may hold: the VM's largest array. */
    static final long MAX_INPUT = Integer.MAX_VALUE - 8;

    /**
     * A small input kqtool parses or works on whole (a host list, a key, the input of encrypt or hex),
     * refused past {@link #MAX_INPUT}. Files sent to controllers are not read this way ({@link Local}).
     */
    static byte[] read(String source, InputStream stdin) throws IOException, ToolFailure {
        if (STANDARD.equals(source)) return bounded(standardInput(stdin), "standard input");
        Path p = Path.of(source);
        if (Files.isDirectory(p)) throw new ToolFailure("is a directory: " + p);
        try {
            // A file of known size is refused before it is read; a device or pipe (/dev/zero) as it comes.
            if (Files.isRegularFile(p) && Files.size(p) > MAX_INPUT) throw tooLarge(p.toString());
            try (InputStream in = Files.newInputStream(p)) {
                return bounded(in, p.toString());
            }
        } catch (FileSystemException e) {
            throw e;
        } catch (IOException e) {
            throw new ToolFailure("cannot read " + p + ": " + ToolFailure.describe(e));
        }
    }

    /** Standard input for "-", refused where kqtool was started with it closed. */
    static InputStream standardInput(InputStream stdin) throws ToolFailure {
        if (stdin == System.in && Streams.inputClosed()) throw ToolFailure.usage("standard input is closed");
        return stdin;
    }

    /** All of {@code in}, refused once it holds more than {@link #MAX_INPUT} bytes. */
    private static byte[] bounded(InputStream in, String what) throws IOException, ToolFailure {
        byte[] first = in.readNBytes((int) MAX_INPUT);
        if (first.length < MAX_INPUT || in.read() < 0) return first;
        throw tooLarge(what);
    }

    private static ToolFailure tooLarge(String what) {
        return new ToolFailure(what + " is larger than 2 GiB, the most kqtool takes in");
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
        } catch (IOException e) {
            throw standardOutputFailure(e);
        }
        flush(stdout);
    }

    /** Standard output flushed, or a failure saying what was written there is not. */
    static void flush(OutputStream stdout) throws ToolFailure {
        try {
            stdout.flush();
        } catch (IOException e) {
            throw standardOutputFailure(e);
        }
    }

    /** A write to standard output that failed: its reader gone (quiet, exit 141), or the system's reason. */
    static ToolFailure standardOutputFailure(IOException e) {
        if (Streams.closedPipe(e)) return ToolFailure.closedPipe();
        return new ToolFailure("cannot write standard output: " + reason(e));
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
            if (owner != null && !owner.equals(0) && !owner.equals(User.UID)) {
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

    /** The user kqtool runs as, from the system itself: the passwd database may not know it (an arbitrary uid). */
    static final class User {
        private User() {}

        static final Object UID = uid();

        /**
         * Linux: the effective id in /proc/self/status (the owner of /proc/self, but also where the VM
         * is not dumpable and /proc/self belongs to root); elsewhere the owner of a file just made.
         * -1 where there are no owners.
         */
        private static Object uid() {
            try {
                Path status = Path.of("/proc/self/status");
                if (Files.isReadable(status)) {
                    for (String line : Files.readAllLines(status, java.nio.charset.StandardCharsets.ISO_8859_1)) {
                        String[] ids = line.split("\\s+");
                        if (ids[0].equals("Uid:") && ids.length >= 3) return Integer.valueOf(ids[2]);
                    }
                }
                Path probe = Files.createTempFile("kqtool-uid", null);
                try {
                    return Files.getAttribute(probe, "unix:uid", LinkOption.NOFOLLOW_LINKS);
                } finally {
                    Files.deleteIfExists(probe);
                }
            } catch (IOException | RuntimeException e) {
                return -1; // only root's links are followed then
            }
        }

        static boolean isRoot() {
            return Integer.valueOf(0).equals(UID);
        }
    }

    /**
     * Why others may reach what is stored in {@code dir}: it belongs to another user, or others may
     * write it; null where it is the user's own and only theirs to write (or where there are no owners).
     */
    static String othersReach(Path dir) throws IOException {
        Map<String, Object> a = unixAttributes(dir);
        String why = a == null ? null : notOwn(a);
        return why == null ? null : "it " + why;
    }

    /** The owner and mode of {@code p} (a link not followed); null where it is missing or there are no owners. */
    private static Map<String, Object> unixAttributes(Path p, LinkOption... options) throws IOException {
        try {
            return Files.readAttributes(p, "unix:uid,mode", options);
        } catch (UnsupportedOperationException | IllegalArgumentException | NoSuchFileException e) {
            return null;
        }
    }

    private static final int OTHERS_WRITE = 0022;
    private static final int STICKY = 01000;
    private static final int TYPE = 0170000;
    private static final int DIRECTORY = 0040000;

    /** Why a file of these attributes is not the user's alone; null where it is. Root counts as another user. */
    private static String notOwn(Map<String, Object> a) {
        Object owner = a.get("uid");
        if (!owner.equals(User.UID)) return "belongs to another user (uid " + owner + ")";
        int mode = (Integer) a.get("mode");
        if ((mode & OTHERS_WRITE) != 0) return "may be written by others (mode " + modeText(mode) + ")";
        return null;
    }

    private static String modeText(int mode) {
        return String.format("%04o", mode & 07777);
    }

    /**
     * Why {@code p} is not the user's alone, its link not followed: a link, not a directory (where
     * {@code directory}) or plain file (otherwise), another user's (root's too, unless kqtool runs as
     * root), or one that group or others may write. Null where it is, where it is missing, or where
     * there are no owners.
     */
    static String notOwn(Path p, boolean directory) throws IOException {
        Map<String, Object> a = unixAttributes(p, LinkOption.NOFOLLOW_LINKS);
        if (a == null) return null;
        int type = (Integer) a.get("mode") & TYPE;
        if (type == 0120000) return "is a symbolic link, not followed";
        if (type != (directory ? DIRECTORY : 0100000)) return directory ? "is not a directory" : "is not a plain file";
        return notOwn(a);
    }

    /**
     * {@code dir} as a directory of the user's alone, made where missing (each missing directory
     * 0700, whatever the umask), as its real path: refused, naming the directory that fails and why,
     * where it is another user's (root's too, unless kqtool runs as root) or group or others may
     * write it, or where a directory above it is another user's (root's is fine) or others may write
     * it, unless that one is sticky and the directory on the way down directly in it is the user's or
     * root's (nobody else may rename or remove that one there). Nothing is made below a directory
     * that fails.
     */
    static Path ownDirectory(Path dir, String refusal) throws IOException, ToolFailure {
        Path absolute = dir.toAbsolutePath();
        Path existing = absolute;
        while (!Files.exists(existing, LinkOption.NOFOLLOW_LINKS)) existing = existing.getParent();
        if (!existing.equals(absolute)) {
            Path real = existing.toRealPath();
            if (!Files.isDirectory(real)) throw new ToolFailure("not a directory: " + existing);
            checkAbove(real, null, refusal);
            makePrivate(absolute);
        }
        Path real = absolute.toRealPath();
        if (!Files.isDirectory(real)) throw new ToolFailure("not a directory: " + dir);
        Map<String, Object> a = unixAttributes(real);
        String why = a == null ? null : notOwn(a);
        if (why != null) throw new ToolFailure(refusal + ": " + real + " " + why);
        if (real.getParent() != null) checkAbove(real.getParent(), real, refusal);
        return real;
    }

    /** The directories from {@code real} up, above {@code below} (null: one of the user's about to be made). */
    private static void checkAbove(Path real, Path below, String refusal) throws IOException, ToolFailure {
        for (Path p = real; p != null; below = p, p = p.getParent()) {
            Map<String, Object> a = unixAttributes(p, LinkOption.NOFOLLOW_LINKS);
            if (a == null) return;
            int uid = (Integer) a.get("uid");
            int mode = (Integer) a.get("mode");
            String why = null;
            if ((mode & TYPE) != DIRECTORY) {
                why = "is not a directory";
            } else if (!User.UID.equals(uid) && uid != 0) {
                why = "belongs to another user (uid " + uid + ")";
            } else if ((mode & OTHERS_WRITE) != 0) {
                Object belowOwner = below == null ? User.UID
                        : Files.getAttribute(below, "unix:uid", LinkOption.NOFOLLOW_LINKS);
                boolean kept = (mode & STICKY) != 0 && (belowOwner.equals(User.UID) || belowOwner.equals(0));
                if (!kept) why = "may be written by others (mode " + modeText(mode) + ")";
            }
            if (why != null) throw new ToolFailure(refusal + ": " + p + " " + why);
        }
    }

    /** Makes the missing directories of {@code dir} one by one, 0700 (the umask only takes away). */
    private static void makePrivate(Path dir) throws IOException {
        if (Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) return;
        makePrivate(dir.getParent());
        boolean posix = dir.getFileSystem().supportedFileAttributeViews().contains("posix");
        Files.createDirectory(dir, posix ? new FileAttribute<?>[] {
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"))} : new FileAttribute<?>[0]);
    }

    /**
     * Refuses, before anything is sent, an output (--failed-hosts, --report) where a plain file of
     * another user sits at its name: replacing or removing it would take what is theirs (or, in a
     * sticky directory, fail only after the run).
     */
    static void checkOutput(Path target) throws IOException, ToolFailure {
        Path t = Replacement.check(target);
        Map<String, Object> a = unixAttributes(t, LinkOption.NOFOLLOW_LINKS);
        if (a != null && !a.get("uid").equals(User.UID)) {
            throw new ToolFailure("cannot write " + target + ": " + t + " is a file of another user (uid " + a.get("uid")
                    + "), not replaced");
        }
    }

    /** Called just before a replacement's rename; tests put a swap there, as another user might. */
    static volatile java.util.function.Consumer<Path> beforeRename = target -> {};

    /**
     * A file being replaced. From {@link #prepare} until commit or close, a directory beside the
     * target exists, made new with mode 0700 (nobody but the user and root may reach a name in it),
     * with the temporary file inside. Where the system has directory handles (Linux), every step after
     * the directory is made goes through the handles of the two directories, never through a name
     * another user could change: the file is written, given its owner, group and mode, and renamed
     * from the private directory into the target's.
     */
    static final class Replacement implements AutoCloseable {
        private static final SecureRandom RANDOM = new SecureRandom();
        private static final int WRITE_SLICE = 1 << 20;
        private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rw-------");
        private static final Set<PosixFilePermission> PRIVATE = PosixFilePermissions.fromString("rwx------");
        /** The temporary file's name in its private directory. */
        private static final Path DATA = Path.of("data");
        /** Replacements not yet renamed or removed: an interrupted kqtool (Ctrl-C) removes them on its way out. */
        private static final Set<Replacement> PENDING = java.util.concurrent.ConcurrentHashMap.newKeySet();
        /** Held while a temporary directory is made and tracked, and by the removal on the way out. */
        private static final Object TRACKING = new Object();
        private static boolean hooked;
        /** The VM is going down: the removal ran (or runs), so no temporary file may be made any more. */
        private static boolean leaving;

        private static void removePending() {
            synchronized (TRACKING) {
                leaving = true;
                for (Replacement r : PENDING) r.discard();
            }
        }

        private final Path named;
        private final Path target;
        private final Path parent;
        /** The replaced file's owner and group; null for a new file or without POSIX attributes. */
        private final PosixFileAttributes replaced;
        /** The mode the file ends with (the replaced file's, or a new file's); null without POSIX modes. */
        private final Set<PosixFilePermission> mode;
        private Path privateName;
        private SecureDirectoryStream<Path> parentDir;
        private SecureDirectoryStream<Path> privateDir;
        private Object privateIdentity;
        private FileChannel channel;
        private Object identity;
        private boolean committed;
        private boolean discarded;

        private Replacement(Path named, Path target, Path parent, PosixFileAttributes replaced,
                Set<PosixFilePermission> mode) {
            this.named = named;
            this.target = target;
            this.parent = parent;
            this.replaced = replaced;
            this.mode = mode;
        }

        /**
         * Checks that {@code target} can be replaced and makes the temporary file beside it, so that
         * a target that cannot be written fails before any transfer starts.
         */
        static Replacement prepare(Path target) throws IOException, ToolFailure {
            Path t = check(target);
            Path parent = t.toAbsolutePath().getParent();
            boolean posix = parent.getFileSystem().supportedFileAttributeViews().contains("posix");
            PosixFileAttributes replaced = posix && Files.exists(t, LinkOption.NOFOLLOW_LINKS)
                    ? Files.readAttributes(t, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS) : null;
            Replacement r = new Replacement(target, t, parent, replaced, posix ? finalMode(t, replaced) : null);
            try {
                r.create(posix);
            } catch (IOException | ToolFailure | RuntimeException e) {
                r.close();
                throw e;
            }
            return r;
        }

        /** As {@link #prepare}, for one controller's copy in a fleet: a failure is of kind local, kqtool's own side. */
        static Replacement prepareCopy(Path target) throws IOException, ToolFailure {
            try {
                return prepare(target);
            } catch (ToolFailure e) {
                throw e.kind != null ? e : ToolFailure.of(Failures.LOCAL, e.getMessage());
            }
        }

        private void create(boolean posix) throws IOException, ToolFailure {
            String base = target.getFileName().toString();
            // Within the longest name a directory takes (255 bytes), whatever the target's name.
            if (base.length() > 64) base = base.substring(0, 64);
            synchronized (TRACKING) {
                if (!hooked && !leaving) {
                    hooked = Streams.onExit("kqtool-remove-temporary-files", Replacement::removePending);
                    leaving = !hooked;
                }
                if (leaving) throw new ToolFailure("interrupted");
                FileAttribute<?>[] privateMode = posix
                        ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PRIVATE)} : new FileAttribute<?>[0];
                for (int i = 0; privateName == null; i++) {
                    Path name = Path.of("." + base + "." + Long.toUnsignedString(RANDOM.nextLong(), 36) + ".part");
                    try {
                        Files.createDirectory(parent.resolve(name), privateMode);
                        privateName = name;
                    } catch (java.nio.file.FileAlreadyExistsException e) {
                        if (i >= 10) throw e;
                    } catch (java.nio.file.AccessDeniedException e) {
                        throw new ToolFailure("cannot write in " + parent + ": permission denied");
                    } catch (FileSystemException e) {
                        throw new ToolFailure("cannot write in " + parent + ": " + reason(e));
                    }
                }
                PENDING.add(this);
            }
            Set<OpenOption> options = Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE,
                    LinkOption.NOFOLLOW_LINKS);
            FileAttribute<?>[] ownerOnly = posix
                    ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(OWNER_ONLY)} : new FileAttribute<?>[0];
            DirectoryStream<Path> d = Files.newDirectoryStream(parent);
            if (d instanceof SecureDirectoryStream) {
                parentDir = (SecureDirectoryStream<Path>) d;
                privateDir = parentDir.newDirectoryStream(privateName, LinkOption.NOFOLLOW_LINKS);
                PosixFileAttributes dir = privateDir.getFileAttributeView(PosixFileAttributeView.class).readAttributes();
                // Removed on the way out only while still at its name, and only when empty.
                privateIdentity = dir.fileKey();
                channel = (FileChannel) privateDir.newByteChannel(DATA, options, ownerOnly);
                // The directory as opened is the one kqtool made: the owner of the file just made in it,
                // nobody else's to enter (a directory put in its place between the two steps fails here).
                PosixFileAttributes file = privateDir.getFileAttributeView(DATA, PosixFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS).readAttributes();
                identity = file.fileKey();
                if (!dir.owner().equals(file.owner()) || !PRIVATE.containsAll(dir.permissions())) {
                    throw new ToolFailure(changed(parent.resolve(privateName)));
                }
            } else {
                d.close();
                Path dir = parent.resolve(privateName);
                if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) throw new ToolFailure(changed(dir));
                privateIdentity = fileKey(dir);
                channel = FileChannel.open(dir.resolve(DATA), options, ownerOnly);
                identity = dataKey();
            }
        }

        private String changed(Path dir) {
            return "cannot write " + named + ": the temporary directory " + dir + " was replaced by someone else";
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
        private static Set<PosixFilePermission> finalMode(Path t, PosixFileAttributes replaced) {
            if (replaced != null) return replaced.permissions();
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

        private static Object fileKey(Path p) throws IOException {
            return Files.readAttributes(p, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
        }

        /** The identity of what is at the temporary file's name now; null where nothing is. */
        private Object dataKey() throws IOException {
            try {
                if (privateDir == null) return fileKey(parent.resolve(privateName).resolve(DATA));
                return privateDir.getFileAttributeView(DATA, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                        .readAttributes().fileKey();
            } catch (NoSuchFileException e) {
                return null;
            }
        }

        /** The temporary file's attributes, changed without following a link at its name. */
        private PosixFileAttributeView dataView() {
            return privateDir != null
                    ? privateDir.getFileAttributeView(DATA, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                    : Files.getFileAttributeView(parent.resolve(privateName).resolve(DATA), PosixFileAttributeView.class,
                            LinkOption.NOFOLLOW_LINKS);
        }

        /** Writes all of {@code data} and commits it. */
        void commit(byte[] data) throws ToolFailure {
            try {
                // In slices: the VM copies an array through a direct buffer of the write's size, kept by the
                // thread (a pull's every worker holding one as large as the file).
                for (int at = 0; at < data.length; at += WRITE_SLICE) {
                    ByteBuffer b = ByteBuffer.wrap(data, at, Math.min(WRITE_SLICE, data.length - at));
                    while (b.hasRemaining()) channel.write(b);
                }
            } catch (IOException | RuntimeException e) {
                throw writeFailure(e);
            }
            commit();
        }

        /** Where a receive writes the file as it arrives: hashed on the way, and compared with {@code compared} where given. */
        Incoming incoming(Local compared) {
            return new Incoming(channel, this::writeFailure, compared);
        }

        /** The temporary file could not be written: the target is as it was. */
        private ToolFailure writeFailure(Exception e) {
            return ToolFailure.of(Failures.LOCAL, "cannot write " + named + ": " + reason(e) + " (left unchanged)");
        }

        /**
         * Flushes what was written to the disk, gives the file the replaced file's group (and owner,
         * for root) and its mode, and renames it over the target.
         */
        void commit() throws ToolFailure {
            try (FileChannel out = channel) {
                out.force(true);
            } catch (IOException | RuntimeException e) {
                throw writeFailure(e);
            }
            try {
                synchronized (this) {
                    if (discarded) throw new ToolFailure("interrupted");
                    ours();
                    if (mode != null) keepAttributes();
                    ours();
                    beforeRename.accept(target);
                    if (privateDir != null) {
                        privateDir.move(DATA, parentDir, target.getFileName());
                    } else {
                        Files.move(parent.resolve(privateName).resolve(DATA), target, StandardCopyOption.REPLACE_EXISTING,
                                StandardCopyOption.ATOMIC_MOVE);
                    }
                    committed = true;
                }
            } catch (IOException | RuntimeException e) {
                throw new ToolFailure("cannot replace " + named + ": " + reason(e) + " (left unchanged)");
            } finally {
                discard();
            }
            syncDirectory(parent);
        }

        /**
         * The replaced file's group (and owner where root replaces it, as cp -p does for root), then
         * its mode. A group the user may not give the file leaves it with no group permissions, so
         * that no other group gains what the old file did not give it.
         */
        private void keepAttributes() throws IOException {
            PosixFileAttributeView view = dataView();
            Set<PosixFilePermission> m = java.util.EnumSet.noneOf(PosixFilePermission.class);
            m.addAll(mode);
            if (replaced != null) {
                if (User.isRoot()) view.setOwner(replaced.owner());
                try {
                    view.setGroup(replaced.group());
                } catch (FileSystemException e) {
                    m.removeAll(Set.of(PosixFilePermission.GROUP_READ, PosixFilePermission.GROUP_WRITE,
                            PosixFilePermission.GROUP_EXECUTE));
                }
            }
            view.setPermissions(m);
        }

        /** Refuses to go on when the temporary name no longer is the file kqtool created. */
        private void ours() throws IOException {
            // Without file keys (Windows) there is nothing to compare.
            if (identity != null && !identity.equals(dataKey())) {
                throw new IOException("the temporary file " + parent.resolve(privateName).resolve(DATA)
                        + " was replaced by someone else");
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

        /** Removes the temporary file (unless renamed) and the private directory; once, from any thread. */
        private synchronized void discard() {
            if (discarded) return;
            discarded = true;
            try {
                if (channel != null) channel.close();
            } catch (IOException e) {
                // removed below all the same
            }
            try {
                // Only the file kqtool created: another one put at the name is not ours to remove.
                if (!committed && identity != null && identity.equals(dataKey())) {
                    if (privateDir != null) privateDir.deleteFile(DATA);
                    else Files.deleteIfExists(parent.resolve(privateName).resolve(DATA));
                }
            } catch (IOException | RuntimeException e) {
                // the directory stays then; the target is unchanged either way
            }
            try {
                if (privateName != null) {
                    if (parentDir != null) {
                        Object now = parentDir.getFileAttributeView(privateName, BasicFileAttributeView.class,
                                LinkOption.NOFOLLOW_LINKS).readAttributes().fileKey();
                        if (Objects.equals(now, privateIdentity)) parentDir.deleteDirectory(privateName);
                    } else if (privateIdentity == null || privateIdentity.equals(fileKey(parent.resolve(privateName)))) {
                        Files.deleteIfExists(parent.resolve(privateName));
                    }
                }
            } catch (IOException | RuntimeException e) {
                // not ours any more, or not empty: left alone
            }
            for (java.io.Closeable c : new java.io.Closeable[] {privateDir, parentDir}) {
                try {
                    if (c != null) c.close();
                } catch (IOException e) {
                    // closed on the way out
                }
            }
            PENDING.remove(this);
        }

        @Override
        public void close() {
            discard();
        }
    }

    static String reason(Exception e) {
        if (e instanceof NoSuchFileException) return "no such file or directory";
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null) {
            return ((FileSystemException) e).getReason();
        }
        String m = e.getMessage();
        return m == null ? "input/output error" : m;
    }
}
