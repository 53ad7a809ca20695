package de.norbix.kqcommon.kqtool;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/** Reading a file or standard input, writing a file or standard output ("-" for either). */
final class DataIo {
    private DataIo() {}

    static byte[] read(String source, InputStream stdin) throws IOException {
        if ("-".equals(source)) return stdin.readAllBytes();
        return Files.readAllBytes(Path.of(source));
    }

    static void write(String target, byte[] data, OutputStream stdout) throws IOException {
        if ("-".equals(target)) {
            stdout.write(data);
            stdout.flush();
        } else {
            Files.write(Path.of(target), data);
        }
    }
}
