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

        @Override
        public void accept(String name) {
            names.add(name);
            try {
                mapped.add(Files.readAllBytes(Path.of(new File(name).getCanonicalPath())));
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
        Path base = NativeBundle.cacheBase(properties::get, environment::get);
        String uid = String.valueOf(Files.getAttribute(temp, "unix:uid"));
        assertEquals(expected.replace("TMP", tmp.toString()).replace("HOME", homeDir.toString())
                .replace("XDG", temp.resolve("xdg").toString()).replace("UID", uid), base.toString());
        assertArrayEquals(LIBRARY, place(base, () -> {}).mapped.get(0));
    }
}
