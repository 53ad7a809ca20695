package de.norbix.kqcommon.tools;

import java.io.File;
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
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.HexFormat;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;
import java.util.function.UnaryOperator;

/**
 * Where the library is loaded from. A copy on java.library.path is used where it and every
 * directory above it pass the directory rule below (empty and relative entries are left out), and
 * is loaded by its real path. Otherwise the copy that a release jar carries, one per platform, under
 * {@code native/PLATFORM/} beside this class with a {@code .sha256} file each (sha256sum's format):
 * it is copied into the first usable directory of the user's own ({@code kqtools.cache.dir},
 * {@code $XDG_CACHE_HOME/kqtools}, {@code user.home/.cache/kqtools}, {@code $HOME/.cache/kqtools},
 * {@code java.io.tmpdir/kqtools-UID}; on Windows {@code %LOCALAPPDATA%\kqtools} first), checked
 * against its SHA-256 and loaded from there. A copy that is already there is used when it still
 * matches, and replaced otherwise; a directory that cannot be made, written or trusted gives way
 * to the next. When all have failed and the last is another user's (a {@code kqtools-UID} made by
 * someone else first), a directory of a random name beside it is made for that run alone.
 *
 * <p>What it trusts: every directory from the library up to the root belongs to the user or to
 * root and nobody else may write them (a root-owned sticky directory such as /tmp only directly
 * above a directory of the user's own or root's, which nobody else may rename there); on Windows
 * no other account's ACL entry on the directory or above it allows writing, renaming or changing
 * rights, accounts told by SID. The user's id is the system's, not the passwd database's. The
 * cached library is opened once without following links, its owner and rights and SHA-256 are
 * checked through that open file, and on Linux it is loaded by its descriptor's name
 * ({@code /proc/self/fd/N}); the VM resolves that to the file's current real path and opens the
 * file there, which only the user or root can change in the checked directories. On Windows the handle denies others writing and deleting it until loaded.
 */
final class NativeBundle {
    private static final LinkOption[] NO_FOLLOW = {LinkOption.NOFOLLOW_LINKS};
    private static final int OTHERS_WRITE = 0022;
    private static final int STICKY = 01000;
    private static final Path PROC_FD = Path.of("/proc/self/fd");

    private NativeBundle() {}

    /** The platform folder for this VM: linux-x86_64, linux-x86, linux-aarch64, windows-x86_64, windows-x86, ... */
    static String platform() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        String osPart = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os.replace(' ', '_');
        String archPart = switch (arch) {
            case "amd64", "x86_64" -> "x86_64";
            case "x86", "i386", "i486", "i586", "i686" -> "x86";
            case "aarch64", "arm64" -> "aarch64";
            default -> arch;
        };
        // A 32-bit VM on a 64-bit system may still report the system's architecture.
        if (archPart.equals("x86_64") && "32".equals(System.getProperty("sun.arch.data.model"))) archPart = "x86";
        return osPart + "-" + archPart;
    }

    /** A refusal of java.library.path has been said on standard error (once per VM). */
    private static final java.util.concurrent.atomic.AtomicBoolean REFUSAL_SAID =
            new java.util.concurrent.atomic.AtomicBoolean();

    /**
     * Loads the library {@code name}: from java.library.path where a copy there passes the
     * directory rule (loaded by its real path), otherwise the verified copy from the jar. A copy
     * on the path that was refused is named on standard error only when nothing loads.
     */
    static void load(String name) {
        String file = System.mapLibraryName(name);
        List<String> refused = new ArrayList<>();
        Path onPath = onLibraryPath(System.getProperty("java.library.path", ""), file, refused);
        if (onPath != null) {
            try {
                System.load(onPath.toString());
                return;
            } catch (UnsatisfiedLinkError e) {
                refused.add(onPath + ": " + e.getMessage());
            }
        }
        try {
            fromJar(name, file);
        } catch (UnsatisfiedLinkError e) {
            if (!refused.isEmpty() && !REFUSAL_SAID.getAndSet(true)) {
                System.err.println("KQControllerTools: not loaded from java.library.path: " + String.join("; ", refused));
            }
            throw e;
        }
    }

    /**
     * The first copy of {@code file} in {@code libraryPath} (java.library.path) that may be
     * loaded, by its real path: the file and every directory above it are the user's or root's and
     * nobody else may write them. Empty and relative entries are left out (the VM makes an empty
     * element of LD_LIBRARY_PATH into the working directory); a copy that fails the rule is added
     * to {@code refused}, naming it and the rule.
     */
    static Path onLibraryPath(String libraryPath, String file, List<String> refused) {
        for (String entry : libraryPath.split(java.util.regex.Pattern.quote(File.pathSeparator))) {
            Path dir = absolute(entry);
            if (dir == null) continue;
            Path candidate = dir.resolve(file);
            if (!Files.exists(candidate)) continue;
            try {
                Path real = candidate.toRealPath();
                checkChain(real.getParent(), false);
                checkLibraryFile(real);
                return real;
            } catch (IOException e) {
                refused.add(candidate + ": " + e.getMessage());
            }
        }
        return null;
    }

    /** Refused unless {@code real} is a regular file of the user's or root's that nobody else may write. */
    private static void checkLibraryFile(Path real) throws IOException {
        if (!posix()) {
            if (!Files.isRegularFile(real, NO_FOLLOW)) throw new IOException(real + " is no regular file");
            UserPrincipal owner = Files.getOwner(real, NO_FOLLOW);
            if (!Windows.trusted(owner)) throw new IOException(real + " belongs to another user (" + owner.getName() + ")");
            Windows.checkAcl(real, Windows.WRITE);
            return;
        }
        Map<String, Object> attributes = Files.readAttributes(real, "unix:uid,mode", NO_FOLLOW);
        int uid = (Integer) attributes.get("uid");
        int mode = (Integer) attributes.get("mode");
        if ((mode & 0170000) != 0100000) throw new IOException(real + " is no regular file");
        if (uid != userId() && uid != 0) throw new IOException(real + " belongs to another user (uid " + uid + ")");
        if ((mode & OTHERS_WRITE) != 0) {
            throw new IOException(real + " may be written by other users (mode "
                    + String.format("%04o", mode & 07777) + ")");
        }
    }

    /** Loads the library from the jar: copied into the first usable private directory, checked, loaded. */
    private static void fromJar(String name, String file) {
        String platform = platform();
        String resource = "native/" + platform + "/" + file;
        byte[] library;
        String expected;
        try (InputStream in = NativeBundle.class.getResourceAsStream(resource);
             InputStream sum = NativeBundle.class.getResourceAsStream(resource + ".sha256")) {
            if (in == null || sum == null) {
                throw new UnsatisfiedLinkError(name + " for " + platform + " (" + file + ") is neither in java.library.path"
                        + " nor in the jar that holds " + NativeBundle.class.getName());
            }
            library = in.readAllBytes();
            expected = firstWord(new String(sum.readAllBytes(), StandardCharsets.US_ASCII));
        } catch (IOException e) {
            throw failure("cannot read " + file + " for " + platform + " from the jar: " + e.getMessage(), e);
        }
        if (!sha256(library).equals(expected)) {
            throw new UnsatisfiedLinkError(file + " for " + platform + " in the jar does not match its SHA-256");
        }
        try {
            placeFirst(cachePlaces(System::getProperty, System::getenv), platform, file, library, expected, System::load);
        } catch (IOException e) {
            throw failure("cannot place " + file + " for " + platform + " in a private directory: " + e.getMessage(), e);
        }
    }

    /**
     * {@link #place} in the first of {@code places} where it works (each that cannot be made,
     * written or trusted, or whose copy does not load, gives way to the next); then, where the last
     * place is another user's, in a fresh directory beside it ({@link #placeForThisRun}), naming
     * the squat once on standard error; when none works, names every place and why.
     */
    static void placeFirst(List<Path> places, String platform, String file, byte[] library, String expected,
            Consumer<String> loader) throws IOException {
        List<String> refused = new ArrayList<>();
        for (Path base : places) {
            try {
                place(base, platform, file, library, expected, () -> {}, loader);
                return;
            } catch (IOException | UnsatisfiedLinkError | SecurityException e) {
                refused.add(why(base, e));
            }
        }
        Path last = places.isEmpty() ? null : places.get(places.size() - 1);
        String squatter = last == null ? null : squatter(last);
        if (squatter != null) {
            try {
                Path fresh = placeForThisRun(last, platform, file, library, expected, loader);
                if (!SQUAT_SAID.getAndSet(true)) {
                    System.err.println("KQControllerTools: " + last + " belongs to another user (" + squatter
                            + "); the library is placed in " + fresh + " for this run");
                }
                return;
            } catch (IOException | UnsatisfiedLinkError | SecurityException e) {
                refused.add(why(last, e));
            }
        }
        throw new IOException(String.join("; ", refused));
    }

    /** A squatted place has been named on standard error (once per VM). */
    private static final java.util.concurrent.atomic.AtomicBoolean SQUAT_SAID =
            new java.util.concurrent.atomic.AtomicBoolean();

    /**
     * Who holds {@code place} when it is not the user's: another account's file, link or directory
     * at its name (not followed), as another user may make {@code kqtools-UID} in the temporary
     * directory before the user does; null where nothing is there or it is the user's own.
     */
    static String squatter(Path place) {
        try {
            if (posix()) {
                int uid = (Integer) Files.getAttribute(place, "unix:uid", NO_FOLLOW);
                return uid == userId() ? null : "uid " + uid;
            }
            UserPrincipal owner = Files.getOwner(place, NO_FOLLOW);
            return Windows.trusted(owner) ? null : owner.getName();
        } catch (IOException | UnsupportedOperationException e) {
            return null;  // nothing there, or no owners: refused for its own reason
        }
    }

    /**
     * Places the library in a directory of a random name beside the squatted {@code place}, made
     * new and owner-only (once its parent passed the directory rule) for this run, and removed at
     * exit where the system lets go of a loaded library. Returns that directory.
     */
    private static Path placeForThisRun(Path place, String platform, String file, byte[] library, String expected,
            Consumer<String> loader) throws IOException {
        Path parent = place.toAbsolutePath().getParent().toRealPath();
        checkChain(parent, true);
        Path fresh = Files.createTempDirectory(parent, place.getFileName() + "-", ownerOnly(true));
        Path dir = fresh.resolve(platform + "-" + expected.substring(0, 16));
        // deleteOnExit removes in the opposite order: the library, its directory, the fresh one.
        for (Path p : List.of(fresh, dir, dir.resolve(file))) p.toFile().deleteOnExit();
        place(fresh, platform, file, library, expected, () -> {}, loader);
        return fresh;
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

    /** What went wrong at {@code base}, naming the file it concerns. */
    private static String why(Path base, Throwable e) {
        if (e instanceof java.nio.file.AccessDeniedException denied) return denied.getFile() + ": permission denied";
        if (e instanceof java.nio.file.NoSuchFileException missing) return missing.getFile() + ": not found";
        if (e instanceof IOException && e.getMessage() != null) return e.getMessage();  // names the file itself
        return base + ": " + e.getMessage();
    }

    /**
     * Where the cache may live, in the order tried: absolute directories only, never one relative
     * to the working directory (a user without a passwd entry has {@code user.home} "?"). The
     * last is {@code java.io.tmpdir/kqtools-UID} (on Windows {@code kqtools-USER}).
     */
    static List<Path> cachePlaces(UnaryOperator<String> property, UnaryOperator<String> environment)
            throws IOException {
        Set<Path> places = new java.util.LinkedHashSet<>();
        String configured = property.apply("kqtools.cache.dir");
        if (configured != null && !configured.isEmpty()) places.add(Path.of(configured).toAbsolutePath());
        Path home = usableDirectory(property.apply("user.home"));
        if (windows(property)) {
            Path local = absolute(environment.apply("LOCALAPPDATA"));
            if (local != null) places.add(local.resolve("kqtools"));
            if (home != null) places.add(home.resolve("AppData").resolve("Local").resolve("kqtools"));
        } else {
            Path xdg = absolute(environment.apply("XDG_CACHE_HOME"));
            if (xdg != null) places.add(xdg.resolve("kqtools"));
            for (Path h : new Path[] {home, usableDirectory(environment.apply("HOME"))}) {
                if (h != null) places.add(h.resolve(".cache").resolve("kqtools"));
            }
        }
        Path temporary = absolute(property.apply("java.io.tmpdir"));
        if (temporary == null) temporary = Path.of(windows(property) ? "C:\\Windows\\Temp" : "/tmp");
        places.add(temporary.resolve("kqtools-" + (windows(property) ? property.apply("user.name") : userId())));
        return List.copyOf(places);
    }

    /** The absolute path {@code name}, else null (also for what is no path here, such as a quoted PATH entry). */
    private static Path absolute(String name) {
        if (name == null || name.isEmpty()) return null;
        try {
            Path path = Path.of(name);
            return path.isAbsolute() ? path : null;
        } catch (java.nio.file.InvalidPathException notAPath) {
            return null;
        }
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
            // In a sticky directory only an entry's owner and root may rename or remove it, so one of
            // the user's or root's (as every directory below has been found) is safe there; the
            // sticky directory itself is no place for the user's files.
            if (below == null && !toMake) {
                throw new IOException(p + " may be written by other users (mode " + modeText
                        + ") and is trusted only directly above a directory of the user's own or root's");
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
            if (!Windows.trusted(Files.getOwner(target, NO_FOLLOW))) return false;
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
     * The name to load the verified file by: on Linux its own descriptor, which the VM resolves to
     * the hashed file's current path even if it was renamed meanwhile (what is at that path only
     * the user or root can change in the checked directories); elsewhere its checked path.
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

    static final class Windows {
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

        /** SYSTEM, Administrators, TrustedInstaller and CREATOR OWNER (a placeholder of inherited entries). */
        static final Set<String> SYSTEM_SIDS = Set.of("S-1-5-18", "S-1-5-32-544",
                "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", "S-1-3-0");
        private static final java.util.regex.Pattern SID_TEXT = java.util.regex.Pattern.compile("S-1(-[0-9]+)+");

        /** An account as an owner or an ACL entry gives it: its SID (null where unknown) and its name. */
        record Account(String sid, String name) {}

        /** The user's own SID and the principal the system gives for it. */
        private record Me(String sid, UserPrincipal principal) {}

        private static Me me;

        private static synchronized Me me() throws IOException {
            if (me != null) return me;
            com.sun.security.auth.module.NTSystem system;
            try {
                system = new com.sun.security.auth.module.NTSystem();
            } catch (LinkageError noModule) {  // a run-time image without jdk.security.auth
                throw new IOException("the user's SID cannot be read: " + noModule);
            }
            String sid = system.getUserSID();
            for (String name : List.of(system.getDomain() + "\\" + system.getName(), System.getProperty("user.name"))) {
                try {
                    UserPrincipal principal =
                            FileSystems.getDefault().getUserPrincipalLookupService().lookupPrincipalByName(name);
                    if (principal.hashCode() == sid.hashCode()) return me = new Me(sid, principal);
                } catch (IOException notFound) {
                    // the next name
                }
            }
            throw new IOException("the account " + system.getDomain() + "\\" + system.getName() + " (" + sid
                    + ") is not found by its name");
        }

        /**
         * The SID of a principal. The VM's principals compare and hash by their SID and are named by
         * it where no account maps to it, but do not tell it otherwise: a group whose SID hashes as a
         * system account's is that account (no user chooses the SID of a group; users are never
         * taken by hash), the user by comparing with the user's own principal.
         */
        static String sid(String name, int hash, boolean group, boolean user, String userSid) {
            if (user) return userSid;
            if (SID_TEXT.matcher(name).matches()) return name;
            if (group) {
                for (String known : SYSTEM_SIDS) {
                    if (known.hashCode() == hash) return known;
                }
            }
            return null;
        }

        /** Whether the account is the user or one of the system's own, by SID (names are localized). */
        static boolean trusted(Account account, String userSid) {
            return account.sid() != null && (account.sid().equals(userSid) || SYSTEM_SIDS.contains(account.sid()));
        }

        static boolean trusted(UserPrincipal principal) throws IOException {
            Me self = me();
            return trusted(new Account(sid(principal.getName(), principal.hashCode(),
                    principal instanceof java.nio.file.attribute.GroupPrincipal, principal.equals(self.principal()),
                    self.sid()), principal.getName()), self.sid());
        }

        /** Refused when a user other than this one and the system's accounts is allowed one of {@code denied}. */
        static void checkAcl(Path p, Set<AclEntryPermission> denied) throws IOException {
            AclFileAttributeView view = Files.getFileAttributeView(p, AclFileAttributeView.class, NO_FOLLOW);
            if (view == null) return;
            for (AclEntry entry : view.getAcl()) {
                if (entry.type() != AclEntryType.ALLOW || entry.flags().contains(AclEntryFlag.INHERIT_ONLY)) continue;
                if (trusted(entry.principal())) continue;
                if (entry.permissions().stream().anyMatch(denied::contains)) {
                    throw new IOException(p + " may be written by other users (" + entry.principal().getName()
                            + " is allowed " + entry.permissions() + ")");
                }
            }
        }

        private Windows() {}
    }

    private static Integer userId;

    /**
     * The user's id as the system has it, not as the passwd database does (which knows no name for
     * an id without an entry, and then gives 0): on Linux the effective id in /proc/self/status
     * (the owner of /proc/self, but also where the VM is not dumpable), elsewhere the owner of a
     * file just made.
     */
    static synchronized int userId() throws IOException {
        if (userId != null) return userId;
        Path status = Path.of("/proc/self/status");
        if (Files.isReadable(status)) {
            for (String line : Files.readAllLines(status, StandardCharsets.ISO_8859_1)) {
                String[] ids = line.split("\\s+");
                if (ids[0].equals("Uid:") && ids.length >= 3) return userId = Integer.parseInt(ids[2]);
            }
        }
        Path probe = Files.createTempFile("kqtools-uid", null);
        try {
            return userId = (Integer) Files.getAttribute(probe, "unix:uid", NO_FOLLOW);
        } finally {
            Files.deleteIfExists(probe);
        }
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
