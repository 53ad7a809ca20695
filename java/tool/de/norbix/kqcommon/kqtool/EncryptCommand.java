package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;

@Command(name = "encrypt", mixinStandardHelpOptions = true,
        description = EncryptCommand.SUMMARY,
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool encrypt config.bin -o config.kqc",
                  "  kqtool encrypt --key-file aes.key < in.bin > out.kqc"})
final class EncryptCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Wraps data in a self-checking encrypted container (AES-128-CBC, length and CRC-16).";

    @Mixin CipherOptions options;

    @Override
    public Integer call() throws Exception {
        byte[] key = options.key();
        options.checkOutput();
        byte[] data = LocalFiles.read(options.input, Streams.stdin);
        Native.ready();
        byte[] container = key == null ? KQControllerTools._Encrypt(data) : KQControllerTools._Encrypt(key, data);
        if (container == null) throw new ToolFailure("the data could not be encrypted");
        options.write(container);
        return 0;
    }
}
