package de.norbix.kqcommon.kqtool;

import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/** What encrypt and decrypt share. */
final class CipherOptions {
    @Option(names = "--key", paramLabel = "HEX",
            description = "AES-128 key as hexadecimal text (up to 16 bytes; shorter keys are zero-padded)."
                    + " Default: the library key.")
    String keyHex;

    @Option(names = {"-o", "--output"}, paramLabel = "FILE", defaultValue = "-",
            description = "Where to write the result; - (the default) for standard output.")
    String output;

    @Parameters(index = "0", arity = "0..1", paramLabel = "INPUT", defaultValue = "-",
            description = "The file to read; - (the default) for standard input.")
    String input;
}
