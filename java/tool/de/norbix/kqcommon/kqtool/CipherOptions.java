package de.norbix.kqcommon.kqtool;

import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

/** What encrypt and decrypt share. */
final class CipherOptions {
    @Option(names = "--key", paramLabel = "HEX",
            description = "AES-128 key: 16 bytes as 32 hexadecimal digits, for scripts only: a command line is"
                    + " visible to other users (process list) and kept in the shell's history; --key-file keeps it"
                    + " off. Default: the library key.")
    String keyHex;

    @Option(names = "--key-file", paramLabel = "FILE",
            description = "Read the AES-128 key (32 hexadecimal digits) from FILE; - for standard input.")
    String keyFile;

    @Spec(Spec.Target.MIXEE) CommandSpec mixee;

    @Option(names = {"-o", "--output"}, paramLabel = "FILE",
            description = "Where to write the result; - for standard output, which is also the default"
                    + " where it is not a terminal (binary data is written to a terminal only with -o -).")
    String output;

    /**
     * The --key or --key-file bytes, or null for the library key. The library pads and cuts keys; the
     * tool takes 16 bytes. No failure repeats the key.
     */
    byte[] key() throws Exception {
        if (keyHex != null && keyFile != null) throw ToolFailure.usage("--key and --key-file cannot be combined");
        if (keyFile == null && keyHex != null) KeyCommand.warnVisible(mixee, "--key", "--key-file");
        if (keyFile == null) return keyHex == null ? null : key("--key", keyHex);
        if (LocalFiles.STANDARD.equals(keyFile) && LocalFiles.STANDARD.equals(input)) {
            throw ToolFailure.usage("--key-file and INPUT cannot both be standard input");
        }
        return key("--key-file", KeyCommand.firstLine(LocalFiles.read(keyFile, Streams.stdin)).strip());
    }

    private static byte[] key(String option, String hex) throws Exception {
        if (!hex.matches("[0-9A-Fa-f]*")) throw ToolFailure.usage(option + ": the key is not hexadecimal text");
        if (hex.length() % 2 != 0) throw ToolFailure.usage(option + ": odd number of digits in the key");
        byte[] key = Native.unhex(option, hex);
        if (key.length != 16) {
            throw ToolFailure.usage(option + ": the key must be 16 bytes (32 hexadecimal digits), not " + key.length);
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
