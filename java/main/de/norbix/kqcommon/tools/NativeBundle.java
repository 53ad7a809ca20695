package de.norbix.kqcommon.tools;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.SecureRandom;
import java.util.EnumSet;
import java.util.HexFormat;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;
import java.util.function.UnaryOperator;

/**
 * The native libraries that a release jar carries, one per platform, under
 * {@code native/PLATFORM/} beside this class with a {@code .sha256} file each (sha256sum's
 * format). The one that fits the VM is copied into a directory of the user's own
 * ({@code kqtools.cache.dir}, {@code $XDG_CACHE_HOME/kqtools}, {@code ~/.cache/kqtools},
 * {@code $HOME/.cache/kqtools}, else {@code java.io.tmpdir/kqtools-UID}; on Windows
 * {@code %LOCALAPPDATA%\kqtools}), checked against its SHA-256 and loaded from there. A copy that
 * is already there is used when it still matches, and replaced otherwise.
 *
 * <p>What it trusts: every directory from the cache up to the root belongs to the user or to
 * root and nobody else may write it (a root-owned sticky directory such as /tmp only directly
 * above a directory of the user's own); on Windows no other user's ACL entry on the cache or
 * above it allows writing, renaming or changing rights. The library is opened once without
 * following links, its owner and rights and SHA-256 are checked through that open file, and on
 * Linux it is loaded through the same descriptor ({@code /proc/self/fd/N}), on Windows while
 * that handle denies others writing and deleting it.
 */
final class NativeBundle {
    private static final LinkOption[] NO_FOLLOW = {LinkOption.NOFOLLOW_LINKS};
    private static final int OTHERS_WRITE = 0022;
    private static final int STICKY = 01000;
    private static final Path PROC_FD = Path.of("/proc/self/fd");

    private NativeBundle() {}

    /** The platform folder for this VM: linux-x86_64, linux-x86, windows-x86_64, windows-x86, ... */
    static String platform() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        String osPart = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os.replace(' ', '_');
        String archPart = switch (arch) {
            case "amd64", "x86_64" -> "x86_64";
            case "x86", "i386", "i486", "i586", "i686" -> "x86";
            default -> arch;
        };
        // A 32-bit VM on a 64-bit system may still report the system's architecture.
        if (archPart.equals("x86_64") && "32".equals(System.getProperty("sun.arch.data.model"))) archPart = "x86";
        return osPart + "-" + archPart;
    }

    /**
     * Loads the library {@code name} from the jar, after {@code System.loadLibrary} failed with
     * {@code notOnPath}.
     */
    static void load(String name, UnsatisfiedLinkError notOnPath) {
        String platform = platform();
        String file = System.mapLibraryName(name);
        String resource = "native/" + platform + "/" + file;
        byte[] library;
        String expected;
        try (InputStream in = NativeBundle.class.getResourceAsStream(resource);
             InputStream sum = NativeBundle.class.getResourceAsStream(resource + ".sha256")) {
            if (in == null || sum == null) {
                throw failure(name + " for " + platform + " (" + file + ") is neither in java.library.path nor in the jar"
                        + " that holds " + NativeBundle.class.getName(), notOnPath);
            }
            library = in.readAllBytes();
            expected = firstWord(new String(sum.readAllBytes(), StandardCharsets.US_ASCII));
        } catch (IOException e) {
            throw failure("cannot read " + file + " for " + platform + " from the jar: " + e.getMessage(), e);
        }
        if (!sha256(library).equals(expected)) {
            throw failure(file + " for " + platform + " in the jar does not match its SHA-256", notOnPath);
        }
        try {
            place(cacheBase(System::getProperty, System::getenv), platform, file, library, expected, () -> {},
                    System::load);
        } catch (IOException e) {
            throw failure("cannot place " + file + " for " + platform + " in a private directory: " + e.getMessage(), e);
        }
    }

    /**
     * Puts {@code library} (whose SHA-256 is {@code expected}) as {@code file} into the platform's
     * directory under {@code base} unless a matching copy is there, and hands {@code loader} the
     * name under which the verified file is loaded. {@code verified} runs between the check and
     * the load (tests swap the files there).
     */
    static void place(Path base, String platform, String file, byte[] library, String expected, Runnable verified,
            Consumer<String> loader) throws IOException {
        Path dir = trustedDirectory(base.resolve(platform + "-" + expected.substring(0, 16)));
        Path target = dir.resolve(file);
        for (int attempt = 0; ; ++attempt) {
            try (FileChannel channel = openMatching(target, expected)) {
                if (channel != null) {
                    String name = loadName(channel, target);
                    verified.run();
                    loader.accept(name);
                    return;
                }
            }
            if (attempt > 0) throw new IOException(target + " does not hold what was written to it");
            Path temporary = Files.createTempFile(dir, file, ".part", ownerOnly(false));
            try {
                Files.write(temporary, library);
                Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } finally {
                Files.deleteIfExists(temporary);
            }
        }
    }

    /**
     * Where the cache lives: an absolute directory, never one relative to the working directory
     * (a user without a passwd entry has {@code user.home} "?").
     */
    static Path cacheBase(UnaryOperator<String> property, UnaryOperator<String> environment) {
        String configured = property.apply("kqtools.cache.dir");
        if (configured != null && !configured.isEmpty()) return Path.of(configured).toAbsolutePath();
        Path home = usableDirectory(property.apply("user.home"));
        if (windows(property)) {
            Path local = absolute(environment.apply("LOCALAPPDATA"));
            if (local == null && home != null) local = home.resolve("AppData").resolve("Local");
            if (local != null) return local.resolve("kqtools");
        } else {
            Path xdg = absolute(environment.apply("XDG_CACHE_HOME"));
            if (xdg != null) return xdg.resolve("kqtools");
            if (home == null) home = usableDirectory(environment.apply("HOME"));
            if (home != null) return home.resolve(".cache").resolve("kqtools");
        }
        Path temporary = absolute(property.apply("java.io.tmpdir"));
        if (temporary == null) temporary = Path.of(windows(property) ? "C:\\Windows\\Temp" : "/tmp");
        return temporary.resolve("kqtools-" + (windows(property) ? property.apply("user.name") : userId()));
    }

    private static Path absolute(String name) {
        if (name == null || name.isEmpty()) return null;
        Path path = Path.of(name);
        return path.isAbsolute() ? path : null;
    }

    private static Path usableDirectory(String name) {
        Path path = absolute(name);
        return path != null && Files.isDirectory(path) ? path : null;
    }

    private static boolean windows(UnaryOperator<String> property) {
        String os = property.apply("os.name");
        return os != null && os.startsWith("Windows");
    }

    /**
     * The directory, its missing parents made with owner-only rights; refused, naming the
     * directory and the rule, unless it and every directory above it are the user's or root's and
     * nobody else may write them. Nothing is made below a directory that fails. Returns it without
     * symbolic links, so that the checked directories are the ones used.
     */
    static Path trustedDirectory(Path dir) throws IOException {
        Path absolute = dir.toAbsolutePath();
        Path existing = absolute;
        while (!Files.exists(existing, NO_FOLLOW)) existing = existing.getParent();
        if (!existing.equals(absolute)) checkChain(existing.toRealPath(), true);
        makeOwnerOnly(absolute);
        Path real = absolute.toRealPath();
        checkChain(real, false);
        return real;
    }

    /** {@code toMake}: a directory of the user's is about to be made in {@code real}. */
    private static void checkChain(Path real, boolean toMake) throws IOException {
        if (!posix()) {
            for (Path p = real; p != null; p = p.getParent()) {
                Windows.checkAcl(p, p.equals(real) ? Windows.WRITE : Windows.RENAME);
            }
            return;
        }
        int me = userId();
        Path below = null;
        for (Path p = real; p != null; below = p, p = p.getParent()) {
            Map<String, Object> attributes = Files.readAttributes(p, "unix:uid,mode", NO_FOLLOW);
            int uid = (Integer) attributes.get("uid");
            int mode = (Integer) attributes.get("mode");
            if ((mode & 0170000) != 0040000) throw new IOException(p + " is no directory");
            if (uid != me && uid != 0) throw new IOException(p + " belongs to another user (uid " + uid + ")");
            if ((mode & OTHERS_WRITE) == 0) continue;
            String modeText = String.format("%04o", mode & 07777);
            if ((mode & STICKY) == 0 || uid != 0) {
                throw new IOException(p + " may be written by other users (mode " + modeText + ")");
            }
            boolean ownBelow = below == null ? toMake : (Integer) Files.getAttribute(below, "unix:uid", NO_FOLLOW) == me;
            if (!ownBelow) {
                throw new IOException(p + " may be written by other users (mode " + modeText
                        + ") and is trusted only directly above a directory of the user's own");
            }
        }
    }

    /** Makes the missing directories of {@code dir} one by one, owner-only (not after the umask). */
    private static void makeOwnerOnly(Path dir) throws IOException {
        if (Files.exists(dir, NO_FOLLOW)) return;
        Path parent = dir.getParent();
        if (parent != null) makeOwnerOnly(parent);
        try {
            Files.createDirectory(dir, ownerOnly(true));
        } catch (FileAlreadyExistsException raced) {
            // made by another VM meanwhile: checked like any other
        }
    }

    /**
     * The library opened without following links when it is a regular file of the user's that
     * nobody else may write and its content has the digest {@code expected}; else null.
     */
    private static FileChannel openMatching(Path target, String expected) throws IOException {
        Set<OpenOption> options = new java.util.HashSet<>(List.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS));
        if (!posix()) options.addAll(Windows.NO_SHARING);
        FileChannel channel;
        try {
            channel = FileChannel.open(target, options);
        } catch (IOException notThere) {
            return null;  // missing, a link (ELOOP) or held by another VM: written anew
        }
        boolean keep = false;
        try {
            if (!trustedFile(channel, target)) return null;
            MessageDigest digest = sha256();
            ByteBuffer buffer = ByteBuffer.allocate(1 << 16);
            long at = 0;
            for (int n; (n = channel.read(buffer.clear(), at)) > 0; at += n) digest.update(buffer.flip());
            keep = HexFormat.of().formatHex(digest.digest()).equals(expected);
            return keep ? channel : null;
        } finally {
            if (!keep) channel.close();
        }
    }

    /** Whether the open file is a regular file of the user's that nobody else may write. */
    private static boolean trustedFile(FileChannel channel, Path target) throws IOException {
        if (!posix()) {  // the handle denies writing meanwhile
            if (!Files.isRegularFile(target, NO_FOLLOW)) return false;
            // An elevated administrator's files belong to Administrators.
            UserPrincipal owner = Files.getOwner(target, NO_FOLLOW);
            if (!owner.equals(Windows.user()) && !Windows.trusted(owner)) return false;
            try {
                Windows.checkAcl(target, Windows.WRITE);
                return true;
            } catch (IOException othersMayWrite) {
                return false;
            }
        }
        Path opened = descriptor(channel);
        Map<String, Object> attributes = Files.readAttributes(opened != null ? opened : target, "unix:uid,mode",
                opened != null ? new LinkOption[0] : NO_FOLLOW);
        int mode = (Integer) attributes.get("mode");
        return (mode & 0170000) == 0100000 && (Integer) attributes.get("uid") == userId() && (mode & OTHERS_WRITE) == 0;
    }

    /**
     * The name to load the verified file by: on Linux its own descriptor, so that the file the VM
     * maps is the file that was hashed (the VM resolves the name to the file's current path, which
     * only the user or root can change in the checked directories); elsewhere its checked path.
     */
    private static String loadName(FileChannel channel, Path target) throws IOException {
        Path opened = posix() ? descriptor(channel) : null;
        return (opened != null ? opened : target).toString();
    }

    /**
     * {@code /proc/self/fd/N} for the channel, or null without /proc. Java does not tell a
     * channel's descriptor; a random position put on it is found in {@code /proc/self/fdinfo},
     * which identifies the open file itself rather than whatever is at its path now.
     */
    private static Path descriptor(FileChannel channel) throws IOException {
        if (!Files.isDirectory(PROC_FD)) return null;
        long mark = (1L << 31) + new SecureRandom().nextInt(Integer.MAX_VALUE);  // past the file, within any file system's limit
        long before = channel.position();
        channel.position(mark);
        try (DirectoryStream<Path> descriptors = Files.newDirectoryStream(PROC_FD)) {
            String wanted = "pos:\t" + mark;
            for (Path fd : descriptors) {
                List<String> info;
                try {
                    info = Files.readAllLines(PROC_FD.resolveSibling("fdinfo").resolve(fd.getFileName()));
                } catch (IOException closedMeanwhile) {
                    continue;
                }
                if (!info.isEmpty() && info.get(0).equals(wanted)) return fd;
            }
        } finally {
            channel.position(before);
        }
        throw new IOException("the library's descriptor is not in " + PROC_FD);
    }

    private static final class Windows {
        /** Held while hashing and loading: nobody may write, delete or rename the file meanwhile. */
        static final Set<OpenOption> NO_SHARING =
                Set.of(com.sun.nio.file.ExtendedOpenOption.NOSHARE_WRITE, com.sun.nio.file.ExtendedOpenOption.NOSHARE_DELETE);
        /** Rights that let another user rename, replace or re-permit a directory. */
        static final Set<AclEntryPermission> RENAME = EnumSet.of(AclEntryPermission.DELETE,
                AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER);
        /** ... and those that let them put files into it. */
        static final Set<AclEntryPermission> WRITE = EnumSet.of(AclEntryPermission.DELETE,
                AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER,
                AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA);

        static UserPrincipal user() throws IOException {
            return FileSystems.getDefault().getUserPrincipalLookupService()
                    .lookupPrincipalByName(System.getProperty("user.name"));
        }

        /** Refused when a user other than this one and the system's accounts is allowed one of {@code denied}. */
        static void checkAcl(Path p, Set<AclEntryPermission> denied) throws IOException {
            AclFileAttributeView view = Files.getFileAttributeView(p, AclFileAttributeView.class, NO_FOLLOW);
            if (view == null) return;
            UserPrincipal me = user();
            for (AclEntry entry : view.getAcl()) {
                if (entry.type() != AclEntryType.ALLOW || entry.flags().contains(AclEntryFlag.INHERIT_ONLY)) continue;
                if (entry.principal().equals(me) || trusted(entry.principal())) continue;
                if (entry.permissions().stream().anyMatch(denied::contains)) {
                    throw new IOException(p + " may be written by other users (" + entry.principal().getName()
                            + " is allowed " + entry.permissions() + ")");
                }
            }
        }

        /** The system's own accounts (their names as Windows gives them in English). */
        static boolean trusted(UserPrincipal principal) {
            String name = principal.getName();
            String account = name.substring(name.lastIndexOf('\\') + 1);
            return Set.of("SYSTEM", "Administrators", "TrustedInstaller", "CREATOR OWNER").contains(account);
        }

        private Windows() {}
    }

    private static int userId() {
        return (int) new com.sun.security.auth.module.UnixSystem().getUid();
    }

    private static FileAttribute<?>[] ownerOnly(boolean directory) {
        if (!posix()) return new FileAttribute<?>[0];
        return new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString(directory ? "rwx------" : "rw-------"))};
    }

    private static boolean posix() {
        return FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
    }

    private static String firstWord(String text) {
        String trimmed = text.strip();
        int space = trimmed.indexOf(' ');
        return (space < 0 ? trimmed : trimmed.substring(0, space)).toLowerCase(Locale.ROOT);
    }

    static String sha256(byte[] bytes) {
        return HexFormat.of().formatHex(sha256().digest(bytes));
    }

    private static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("SHA-256 is missing from this VM", e);
        }
    }

    private static UnsatisfiedLinkError failure(String message, Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message);
        error.initCause(cause);
        return error;
    }
}
