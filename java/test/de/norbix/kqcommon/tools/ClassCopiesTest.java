package de.norbix.kqcommon.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * A tool that brings its own copies of the read and write exceptions, with the message's
 * constructor only (kqcopies.jar, ahead of kqtools.jar on the class path): every failure still
 * comes as that class with the library's message, nothing is left pending, and -Xcheck:jni
 * reports nothing. In a VM of its own (java/copies/.../CopiesCheck.java).
 */
class ClassCopiesTest {
    static final String READ = "de.norbix.kqcommon.tools.KQControllerConfigReadException";
    static final String WRITE = "de.norbix.kqcommon.tools.KQControllerConfigWriteException";

    @Test
    void theLibraryThrowsTheCopiesWithTheirMessagesAndNoWarning() throws Exception {
        Path build = NativeLibrary.buildDir().toAbsolutePath();
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        String classPath = build.resolve("kqcopies.jar") + File.pathSeparator + build.resolve("kqtools.jar");
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", classPath,
                "de.norbix.kqcommon.copies.CopiesCheck"));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        p.getOutputStream().close();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "the check ended");
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), out);
        assertFalse(out.contains("WARNING") || out.contains("FATAL ERROR") || out.contains("Check JNI"), out);
        assertEquals(String.join("\n",
                "constructors 1 1",
                READ + "|connect failed|",
                WRITE + "|file name too long for the block size|",
                READ + "|connect failed (inet_pton)|",
                READ + "|connect failed|java.net.ConnectException: connection refused",
                WRITE + "|transfer cancelled|",
                "AB",
                "done") + "\n", out);
    }
}
