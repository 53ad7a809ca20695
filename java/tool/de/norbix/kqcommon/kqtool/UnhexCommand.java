package de.norbix.kqcommon.kqtool;

import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "unhex", mixinStandardHelpOptions = true,
        description = UnhexCommand.SUMMARY,
        footerHeading = "%nExample:%n", footer = "  kqtool unhex 0AFF10 -o three-bytes.bin")
final class UnhexCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Writes the bytes of hexadecimal text (either case) to standard output or a file.";

    @Parameters(index = "0", paramLabel = "HEX") String hex;

    @Option(names = {"-o", "--output"}, paramLabel = "FILE", defaultValue = "-",
            description = "Where to write the bytes; - (the default) for standard output.")
    String output;

    @Override
    public Integer call() throws Exception {
        if (hex.length() % 2 != 0) throw new ToolFailure("HEX must have an even number of characters");
        LocalFiles.write(output, Native.unhex("HEX", hex), Streams.stdout);
        return 0;
    }
}
