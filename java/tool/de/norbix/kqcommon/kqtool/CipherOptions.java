package de.norbix.kqcommon.kqtool;

import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/** What encrypt and decrypt share. */
final class CipherOptions {
    @Option(names = "--key", paramLabel = "HEX",
            description = "AES-128 key: 16 bytes as 32 hexadecimal digits. Default: the library key.")
    String keyHex;

    @Option(names = {"-o", "--output"}, paramLabel = "FILE",
            description = "Where to write the result; - for standard output, which is also the default"
                    + " where it is not a terminal (binary data is written to a terminal only with -o -).")
    String output;

    /** The --key bytes, or null for the library key. The library pads and cuts keys; the tool takes 16 bytes. */
    byte[] key() throws Exception {
        if (keyHex == null) return null;
        if (keyHex.length() % 2 != 0) throw ToolFailure.usage("--key: odd number of digits: " + keyHex);
        byte[] key = Native.unhex("--key", keyHex);
        if (key.length != 16) {
            throw ToolFailure.usage("--key must be 16 bytes (32 hexadecimal digits), not " + key.length);
        }
        return key;
    }

    /** Binary data goes to a terminal only when asked for (-o -); checked before anything is read. */
    void checkOutput() throws ToolFailure {
        if (output == null && Boolean.getBoolean("kqtool.stdout.terminal")) {
            throw ToolFailure.usage("standard output is a terminal: give -o FILE, redirect it, or -o - for the terminal");
        }
    }

    /** Writes the result where -o says, standard output by default. */
    void write(byte[] result) throws Exception {
        LocalFiles.write(output == null ? LocalFiles.STANDARD : output, result, Streams.stdout);
    }

    @Parameters(index = "0", arity = "0..1", paramLabel = "INPUT", defaultValue = "-",
            description = "The file to read; - (the default) for standard input.")
    String input;
}
