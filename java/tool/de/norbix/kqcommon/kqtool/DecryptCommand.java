package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;

@Command(name = "decrypt", mixinStandardHelpOptions = true,
        description = DecryptCommand.SUMMARY,
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool decrypt config.kqc -o config.bin",
                  "  kqtool decrypt --key-file aes.key config.kqc > config.bin"})
final class DecryptCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Opens a container made by encrypt and checks its length and CRC-16.";

    @Mixin CipherOptions options;

    @Override
    public Integer call() throws Exception {
        byte[] key = options.key();
        options.checkOutput();
        byte[] container = LocalFiles.read(options.input, Streams.stdin);
        Native.ready();
        byte[] data = key == null ? KQControllerTools._Decrypt(container) : KQControllerTools._Decrypt(key, container);
        if (data == null) throw new ToolFailure("the container does not check out under this key");
        options.write(data);
        return 0;
    }
}
