package de.norbix.kqcommon.kqtool;

import java.io.ByteArrayInputStream;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;

/**
 * The training run for kqtool's class-data archive (the launcher with KQTOOL_MAKE_ARCHIVE=1):
 * the commands of everyday runs, with nothing sent and no file written, so that the classes
 * they load are in the archive that later runs map instead of loading them one by one.
 */
final class Training {
    private static final String[][] RUNS = {
        {"completion", "bash"}, {"--help"}, {"--version"}, {"help", "key", "create"}, {"recv", "--help"}, {"push", "--help"},
        {"hash", "hello"}, {"key", "check-value"}, {"trim", "127.0.0.1"}, {"hex", "hello"},
        {"encrypt", "-o", "-"}, {"push", "-", "cfg.bin", "cfg.bin"}, {"send", "999.0.0.1", "cfg.bin", "-"},
    };

    private Training() {}

    public static void main(String[] args) throws Exception {
        Streams.stdout = OutputStream.nullOutputStream();
        for (String[] run : RUNS) {
            Streams.stdin = new ByteArrayInputStream(new byte[0]);
            KqTool.execute(run, new PrintWriter(new StringWriter()), new PrintWriter(new StringWriter()));
        }
        // What a received file meets after the transfer: it replaces the local file, its digest, the report.
        Path dir = Files.createTempDirectory("kqtool-training");
        Path file = dir.resolve("received.bin");
        try {
            LocalFiles.write(file.toString(), new byte[1], OutputStream.nullOutputStream());
        } finally {
            Files.deleteIfExists(file);
            Files.delete(dir);
        }
        MessageDigest.getInstance("SHA-256").digest(new byte[1]);
        Progress.summary(1024, 5_000_000);
    }
}
