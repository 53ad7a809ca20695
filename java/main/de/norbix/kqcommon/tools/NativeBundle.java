package de.norbix.kqcommon.tools;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.EnumSet;
import java.util.HexFormat;
import java.util.Locale;
import java.util.Set;

/**
 * The native libraries that a release jar carries, one per platform, under
 * {@code native/PLATFORM/} beside this class with a {@code .sha256} file each (sha256sum's
 * format). The one that fits the VM is copied into a directory of the user's own
 * ({@code $XDG_CACHE_HOME/kqtools}, {@code ~/.cache/kqtools} or {@code %LOCALAPPDATA%\kqtools},
 * or the system property {@code kqtools.cache.dir}), checked against its SHA-256 and loaded from
 * there. A copy that is already there is used when it still matches, and replaced otherwise.
 * Nothing is loaded from a directory or file that another user owns or may write.
 */
final class NativeBundle {
    private static final LinkOption[] NO_FOLLOW = {LinkOption.NOFOLLOW_LINKS};
    private static final Set<PosixFilePermission> OTHERS_WRITE =
            EnumSet.of(PosixFilePermission.GROUP_WRITE, PosixFilePermission.OTHERS_WRITE);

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
        Path target;
        try {
            Path dir = privateDirectory(privateDirectory(cacheBase()).resolve(platform + "-" + expected.substring(0, 16)));
            target = dir.resolve(file);
            if (!matches(target, expected)) {
                Path temporary = Files.createTempFile(dir, file, ".part", ownerOnly(false));
                try {
                    Files.write(temporary, library);
                    Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                } finally {
                    Files.deleteIfExists(temporary);
                }
                if (!matches(target, expected)) {
                    throw failure(target + " does not hold what was written to it", notOnPath);
                }
            }
        } catch (IOException e) {
            throw failure("cannot place " + file + " for " + platform + " in a private directory: " + e.getMessage(), e);
        }
        System.load(target.toString());
    }

    private static Path cacheBase() throws IOException {
        String configured = System.getProperty("kqtools.cache.dir");
        if (configured != null && !configured.isEmpty()) return Path.of(configured).toAbsolutePath();
        String home = System.getProperty("user.home");
        if (System.getProperty("os.name", "").startsWith("Windows")) {
            String local = System.getenv("LOCALAPPDATA");
            Path base = local != null && !local.isEmpty() ? Path.of(local) : Path.of(home, "AppData", "Local");
            return base.resolve("kqtools");
        }
        String xdg = System.getenv("XDG_CACHE_HOME");
        Path base = xdg != null && xdg.startsWith("/") ? Path.of(xdg) : Path.of(home, ".cache");
        return base.resolve("kqtools");
    }

    /** The directory, made with owner-only rights where missing; refused unless it is the user's alone. */
    private static Path privateDirectory(Path dir) throws IOException {
        if (!Files.exists(dir, NO_FOLLOW)) {
            Files.createDirectories(dir.getParent());
            try {
                Files.createDirectory(dir, ownerOnly(true));
            } catch (java.nio.file.FileAlreadyExistsException raced) {
                // made by another VM meanwhile: checked below like any other
            }
        }
        if (!Files.isDirectory(dir, NO_FOLLOW)) throw new IOException(dir + " is no directory (or a symbolic link)");
        if (!ownedByUs(dir)) throw new IOException(dir + " belongs to another user");
        if (writableByOthers(dir)) throw new IOException(dir + " may be written by other users");
        return dir;
    }

    /** Whether the file is a regular file of ours that nobody else may write, with the expected digest. */
    private static boolean matches(Path file, String expected) throws IOException {
        if (!Files.isRegularFile(file, NO_FOLLOW)) return false;
        if (!ownedByUs(file) || writableByOthers(file)) return false;
        return sha256(Files.readAllBytes(file)).equals(expected);
    }

    private static boolean ownedByUs(Path path) throws IOException {
        UserPrincipal owner = Files.getOwner(path, NO_FOLLOW);
        // The user this VM runs as: the owner of what it creates.
        Path probe = Files.createTempFile(Files.isDirectory(path, NO_FOLLOW) ? path : path.getParent(), "owner", ".probe",
                ownerOnly(false));
        try {
            return owner.equals(Files.getOwner(probe, NO_FOLLOW));
        } finally {
            Files.deleteIfExists(probe);
        }
    }

    private static boolean writableByOthers(Path path) throws IOException {
        if (!posix()) return false;  // on Windows the profile's folders carry the user's own rights
        Set<PosixFilePermission> permissions = Files.getPosixFilePermissions(path, NO_FOLLOW);
        return permissions.stream().anyMatch(OTHERS_WRITE::contains);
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
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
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
