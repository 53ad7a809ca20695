package de.norbix.kqcommon.tools;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Where the jar's loader puts its library and what it loads: the cache is refused unless every
 * directory above it is the user's or root's alone, and what the VM maps is the file that was
 * hashed even when the names are swapped after the check. The loads here hand the name to a
 * recorder that reads it the way the VM does (the canonical path of what it was given).
 */
class NativeBundleTest {
    private static final byte[] LIBRARY = "the verified library".getBytes(StandardCharsets.US_ASCII);
    private static final byte[] FOREIGN = "another user's library".getBytes(StandardCharsets.US_ASCII);
    private static final String SUM = NativeBundle.sha256(LIBRARY);
    private static final String FILE = "libKQTest.so";

    @TempDir Path temp;

    /** What a load would have mapped: the bytes at the canonical path of each name it was given. */
    private static final class Loads implements java.util.function.Consumer<String> {
        final List<byte[]> mapped = new ArrayList<>();
        final List<String> names = new ArrayList<>();
        final List<String> canonical = new ArrayList<>();

        @Override
        public void accept(String name) {
            names.add(name);
            try {
                canonical.add(new File(name).getCanonicalPath());
                mapped.add(Files.readAllBytes(Path.of(canonical.get(canonical.size() - 1))));
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }
    }

    private static Loads place(Path base, Runnable verified) throws IOException {
        Loads loads = new Loads();
        NativeBundle.place(base, "linux-test", FILE, LIBRARY, SUM, verified, loads);
        return loads;
    }

    private static Path platformDirectory(Path base) {
        return base.resolve("linux-test-" + SUM.substring(0, 16));
    }

    private static void chmod(Path path, String mode) throws IOException {
        Files.setPosixFilePermissions(path, PosixFilePermissions.fromString(mode));
    }

    @Test
    void placesTheLibraryOwnerOnlyAndLoadsWhatItHashed() throws IOException {
        Path base = temp.resolve("made/by/the/loader");
        Loads loads = place(base, () -> {});
        assertEquals(1, loads.mapped.size());
        assertArrayEquals(LIBRARY, loads.mapped.get(0));
        assertTrue(loads.names.get(0).startsWith("/proc/self/fd/"), loads.names.get(0));
        for (Path p = platformDirectory(base); !p.equals(temp); p = p.getParent()) {
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(p)), p.toString());
        }
        assertEquals("rw-------",
                PosixFilePermissions.toString(Files.getPosixFilePermissions(platformDirectory(base).resolve(FILE))));
    }

    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "group-writable, rwxrwxr-x, may be written by other users (mode 0775)",
        "world-writable, rwxr-xrwx, may be written by other users (mode 0757)",
    })
    void aCacheBelowADirectoryOthersMayWriteIsRefusedByName(String what, String mode, String rule) throws IOException {
        Path shared = Files.createDirectory(temp.resolve("shared"));
        chmod(shared, mode);
        Path base = shared.resolve("victim/cache");
        IOException refused = assertThrows(IOException.class, () -> place(base, () -> {}));
        assertEquals(shared + " " + rule, refused.getMessage());
    }

    @Test
    void aStickyDirectoryIsNoCacheItself() throws IOException {
        Path sticky = Files.createDirectory(temp.resolve("sticky"));
        Files.setAttribute(sticky, "unix:mode", 01777);
        IOException refused = assertThrows(IOException.class, () -> NativeBundle.trustedDirectory(sticky));
        assertTrue(refused.getMessage().startsWith(sticky + " may be written by other users (mode 1777)"),
                refused.getMessage());
    }

    @Test
    void aDirectoryOfAnotherUserIsRefusedByName() throws IOException {
        assumeTrue("0".equals(String.valueOf(Files.getAttribute(temp, "unix:uid"))), "needs root to give a directory away");
        Path theirs = Files.createDirectory(temp.resolve("theirs"));
        Files.setAttribute(theirs, "unix:uid", 65534);
        IOException refused = assertThrows(IOException.class, () -> place(theirs.resolve("cache"), () -> {}));
        assertEquals(theirs + " belongs to another user (uid 65534)", refused.getMessage());
    }

    /** Another user's library where the checked one was, and the checked one elsewhere (as RENAME_EXCHANGE leaves them). */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"the library file", "the cache directory"})
    void whatIsSwappedAfterTheCheckIsNotWhatLoads(String swapped) throws IOException {
        Path base = temp.resolve("cache");
        place(base, () -> {});  // a verified copy is there
        Path foreign = Files.createDirectory(temp.resolve("foreign"));
        Files.write(foreign.resolve(FILE), FOREIGN);
        Path dir = platformDirectory(base);
        Path victim = swapped.equals("the library file") ? dir.resolve(FILE) : dir;
        Path link = swapped.equals("the library file") ? foreign.resolve(FILE) : foreign;
        Loads loads = place(base, () -> {
            try {
                Files.move(victim, temp.resolve("moved-away"));
                Files.createSymbolicLink(victim, link);
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        });
        assertTrue(Files.isSymbolicLink(victim));
        assertArrayEquals(LIBRARY, loads.mapped.get(0));
    }

    @Test
    void aLinkAtTheLibrarysNameIsReplacedNotFollowed() throws IOException {
        Path base = temp.resolve("cache");
        Path dir = NativeBundle.trustedDirectory(platformDirectory(base));
        Path foreign = temp.resolve("foreign.so");
        Files.write(foreign, LIBRARY);  // even with the right content: it is not the user's file in the cache
        Files.createSymbolicLink(dir.resolve(FILE), foreign);
        Loads loads = place(base, () -> {});
        assertTrue(Files.isRegularFile(dir.resolve(FILE), LinkOption.NOFOLLOW_LINKS));
        assertNotEquals(foreign.toString(), new File(loads.names.get(0)).getCanonicalPath());
        assertArrayEquals(LIBRARY, loads.mapped.get(0));
    }

    /** Without a usable home (no passwd entry: user.home is "?") the cache is never relative. */
    @ParameterizedTest(name = "user.home={0} HOME={1} XDG_CACHE_HOME={2}")
    @CsvSource({
        "?, , , TMP/kqtools-UID",
        "?, HOME, , HOME/.cache/kqtools",
        "?, relative, , TMP/kqtools-UID",
        "?, HOME, XDG, XDG/kqtools",
        "HOME, , relative, HOME/.cache/kqtools",
        "/nonexistent, , , TMP/kqtools-UID",
    })
    void withoutAHomeTheCacheIsAbsolute(String userHome, String home, String xdg, String expected) throws IOException {
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        Path homeDir = Files.createDirectory(temp.resolve("home"));
        Map<String, String> names = Map.of("HOME", homeDir.toString(), "XDG", temp.resolve("xdg").toString());
        Map<String, String> properties = Map.of("user.home", names.getOrDefault(userHome, userHome),
                "java.io.tmpdir", tmp.toString(), "os.name", "Linux");
        Map<String, String> environment = new java.util.HashMap<>();
        if (home != null) environment.put("HOME", names.getOrDefault(home, home));
        if (xdg != null) environment.put("XDG_CACHE_HOME", names.getOrDefault(xdg, xdg));
        List<Path> places = NativeBundle.cachePlaces(properties::get, environment::get);
        String uid = String.valueOf(Files.getAttribute(temp, "unix:uid"));
        assertEquals(expected.replace("TMP", tmp.toString()).replace("HOME", homeDir.toString())
                .replace("XDG", temp.resolve("xdg").toString()).replace("UID", uid), places.get(0).toString());
        assertEquals(tmp.resolve("kqtools-" + uid), places.get(places.size() - 1));
        assertArrayEquals(LIBRARY, place(places.get(0), () -> {}).mapped.get(0));
    }

    /** The id is the system's: the owner of what this VM makes (no passwd entry is needed for it). */
    @Test
    void theUsersIdIsTheOwnerOfWhatTheVmMakes() throws IOException {
        assertEquals(Files.getAttribute(Files.createFile(temp.resolve("mine")), "unix:uid"), NativeBundle.userId());
    }

    /** user.home and HOME both, each tried: HOME=/root inherited by another user gives way to the next. */
    @Test
    void everyHomeIsAPlaceInTurn() throws IOException {
        Path a = Files.createDirectory(temp.resolve("a"));
        Path b = Files.createDirectory(temp.resolve("b"));
        List<Path> places = NativeBundle.cachePlaces(
                Map.of("user.home", a.toString(), "java.io.tmpdir", "/t", "kqtools.cache.dir", "/c", "os.name", "Linux")::get,
                Map.of("HOME", b.toString(), "XDG_CACHE_HOME", "/x")::get);
        assertEquals(List.of(Path.of("/c"), Path.of("/x/kqtools"), a.resolve(".cache/kqtools"), b.resolve(".cache/kqtools"),
                Path.of("/t/kqtools-" + NativeBundle.userId())), places);
    }

    /** A place that is refused, or whose copy does not load, gives way to the next; only when none works is each named. */
    @Test
    void theNextPlaceIsTriedAndEveryRefusalNamedWhenNoneWorks() throws IOException {
        Path shared = Files.createDirectory(temp.resolve("shared"));
        chmod(shared, "rwxrwxr-x");
        Path noExec = temp.resolve("noexec");
        Path good = temp.resolve("good");
        Loads loads = new Loads();
        java.util.function.Consumer<String> refusingNoExec = name -> {  // as a file system mounted noexec would
            try {
                if (new File(name).getCanonicalPath().startsWith(noExec.toString())) {
                    throw new UnsatisfiedLinkError(name + ": failed to map segment from shared object");
                }
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
            loads.accept(name);
        };
        NativeBundle.placeFirst(List.of(shared.resolve("cache"), noExec, good), "linux-test", FILE, LIBRARY, SUM,
                refusingNoExec);
        assertEquals(1, loads.mapped.size());
        assertArrayEquals(LIBRARY, loads.mapped.get(0));
        assertTrue(loads.canonical.get(0).startsWith(good.toString()), loads.canonical.get(0));

        Path otherShared = Files.createDirectory(temp.resolve("other"));
        chmod(otherShared, "rwxrwxrwx");
        IOException none = assertThrows(IOException.class, () -> NativeBundle.placeFirst(
                List.of(shared.resolve("cache"), otherShared.resolve("cache"), noExec), "linux-test", FILE, LIBRARY, SUM,
                refusingNoExec));
        assertEquals(shared + " may be written by other users (mode 0775); "
                + otherShared + " may be written by other users (mode 0777); "
                + noExec + ": /proc/self/fd/N: failed to map segment from shared object",
                none.getMessage().replaceAll("/proc/self/fd/[0-9]+", "/proc/self/fd/N"));
        assertEquals(1, loads.mapped.size());
    }

    /**
     * Another user's entry at the last place's name (kqtools-UID, made in the temporary directory
     * before the user did) gives way, once every place failed, to a fresh owner-only directory of
     * a random name beside it; what the squatter left there is not loaded, and the squat is named
     * once on standard error (once per VM: the first squat here names it).
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"a directory with a library at the cache's name", "a link to their directory", "a plain file"})
    void aSquattedPlaceGivesWayToADirectoryOfThisRun(String squat) throws Exception {
        assumeTrue("0".equals(String.valueOf(Files.getAttribute(temp, "unix:uid"))), "needs root to give files away");
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        Files.setAttribute(tmp, "unix:mode", 01777);
        Path place = tmp.resolve("kqtools-" + NativeBundle.userId());
        Path theirs = Files.createDirectory(temp.resolve("theirs"));
        switch (squat) {
            case "a link to their directory" -> Files.createSymbolicLink(place, theirs);
            case "a plain file" -> Files.write(place, FOREIGN);
            default -> Files.write(Files.createDirectories(platformDirectory(place)).resolve(FILE), FOREIGN);
        }
        Files.write(Files.createDirectories(platformDirectory(theirs)).resolve(FILE), FOREIGN);
        for (Path p : List.of(place, theirs, platformDirectory(theirs), platformDirectory(theirs).resolve(FILE))) {
            Files.setAttribute(p, "unix:uid", 4243, LinkOption.NOFOLLOW_LINKS);
        }
        if (Files.isDirectory(place, LinkOption.NOFOLLOW_LINKS)) {
            try (var planted = Files.walk(place)) {
                for (Path p : (Iterable<Path>) planted::iterator) Files.setAttribute(p, "unix:uid", 4243);
            }
        }
        assertEquals("uid 4243", NativeBundle.squatter(place));
        Path shared = Files.createDirectory(temp.resolve("shared"));
        chmod(shared, "rwxrwxr-x");

        java.io.ByteArrayOutputStream said = new java.io.ByteArrayOutputStream();
        java.io.PrintStream err = System.err;
        Loads loads = new Loads();
        System.setErr(new java.io.PrintStream(said, true, StandardCharsets.UTF_8));
        try {
            NativeBundle.placeFirst(List.of(shared.resolve("cache"), place), "linux-test", FILE, LIBRARY, SUM, loads);
        } finally {
            System.setErr(err);
        }
        assertEquals(1, loads.mapped.size());
        assertArrayEquals(LIBRARY, loads.mapped.get(0));
        Path fresh = Path.of(loads.canonical.get(0)).getParent().getParent();
        assertEquals(tmp, fresh.getParent());
        assertTrue(fresh.getFileName().toString().matches("kqtools-" + NativeBundle.userId() + "-[0-9]+"), fresh.toString());
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(fresh)));
        String stderr = said.toString(StandardCharsets.UTF_8);
        if (!stderr.isEmpty()) {
            assertEquals("KQControllerTools: " + place + " belongs to another user (uid 4243); the library is placed in "
                    + fresh + " for this run" + System.lineSeparator(), stderr);
        }
    }

    /**
     * java.library.path is trusted like the cache: empty and relative entries (and what is no
     * path) are left out (an empty element of LD_LIBRARY_PATH makes the working directory one), a copy below a directory
     * others may write, or itself writable by others, or a link into such a place, is refused by
     * name, and the copy used is named by its real path.
     */
    @Test
    void theLibraryPathIsTrustedLikeTheCache() throws IOException {
        Path shared = Files.createDirectory(temp.resolve("shared"));
        Files.write(shared.resolve(FILE), LIBRARY);
        chmod(shared, "rwxrwxr-x");
        Path writable = Files.createDirectory(temp.resolve("writable"));
        chmod(Files.write(writable.resolve(FILE), LIBRARY), "rw-rw-rw-");
        Path linked = Files.createDirectory(temp.resolve("linked"));
        Files.createSymbolicLink(linked.resolve(FILE), shared.resolve(FILE));
        Path relative = Files.createDirectory(temp.resolve("relative"));
        Files.write(relative.resolve(FILE), LIBRARY);
        Path good = Files.createDirectory(temp.resolve("good"));
        Files.write(good.resolve("real.so"), LIBRARY);
        Files.createSymbolicLink(good.resolve(FILE), good.resolve("real.so"));
        String relativeEntry = Path.of("").toAbsolutePath().relativize(relative).toString();

        List<String> refused = new ArrayList<>();
        String path = String.join(File.pathSeparator, "", relativeEntry, ".", "/no\0path", shared.toString(), writable.toString(),
                linked.toString(), temp.resolve("missing").toString(), good.toString(), "");
        assertEquals(good.resolve("real.so"), NativeBundle.onLibraryPath(path, FILE, refused));
        assertEquals(List.of(
                shared.resolve(FILE) + ": " + shared + " may be written by other users (mode 0775)",
                writable.resolve(FILE) + ": " + writable.resolve(FILE) + " may be written by other users (mode 0666)",
                linked.resolve(FILE) + ": " + shared + " may be written by other users (mode 0775)"), refused);

        refused.clear();
        assertEquals(null, NativeBundle.onLibraryPath(String.join(File.pathSeparator, "", relativeEntry, "."), FILE, refused));
        assertEquals(List.of(), refused);
    }

    /**
     * Windows accounts by SID, whatever the system's language calls them: a table of principals
     * as an owner or an ACL entry gives them (name, and whether the VM calls it a group and the
     * user), with the SID the VM hashes it by.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "NT-AUTORITÄT\\SYSTEM          | S-1-5-18     | group |      | trusted",
        "AUTORITE NT\\Système          | S-1-5-18     | group |      | trusted",
        "VORDEFINIERT\\Administratoren | S-1-5-32-544 | group |      | trusted",
        "BUILTIN\\Administrators       | S-1-5-32-544 | group |      | trusted",
        "NT SERVICE\\TrustedInstaller  | S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464 | group | | trusted",
        "ERSTELLER-BESITZER            | S-1-3-0      | group |      | trusted",
        "S-1-5-32-544                  | S-1-5-32-544 | user  |      | trusted",
        "PC\\Jürgen                    | S-1-5-21-1-2-3-1001 | user | me | trusted",
        "S-1-5-21-1-2-3-1001           | S-1-5-21-1-2-3-1001 | user |    | trusted",
        "VORDEFINIERT\\Benutzer        | S-1-5-32-545 | group |      | refused",
        "PC\\SYSTEM                    | S-1-5-21-1-2-3-1002 | user |    | refused",
        "PC\\Administrators            | S-1-5-21-1-2-3-1003 | group |   | refused",
        "PC\\Jörg                      | S-1-5-21-1-2-3-1004 | user |    | refused",
        "a user hashed as SYSTEM       | S-1-5-18     | user  |      | refused",
        "S-1-5-21-1-2-3-1005           | S-1-5-21-1-2-3-1005 | user |    | refused",
    })
    void windowsAccountsAreToldBySid(String name, String sid, String kind, String me, String verdict) {
        String userSid = "S-1-5-21-1-2-3-1001";
        boolean trusted = NativeBundle.Windows.trusted(new NativeBundle.Windows.Account(
                NativeBundle.Windows.sid(name, sid.hashCode(), kind.equals("group"), "me".equals(me), userSid), name), userSid);
        assertEquals(verdict, trusted ? "trusted" : "refused");
    }
}
